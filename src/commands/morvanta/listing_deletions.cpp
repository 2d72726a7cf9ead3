/*
 * Gives each watch a token and its own set of session ids, so overlapping listings each see just
 * the deletions noted during their own watch.
 */
#include "commands/morvanta/listing_deletions.hpp"

namespace velquor::commands::morvanta {

ListingDeletions::Watch::Watch(ListingDeletions& owner) : owner_(owner) {
  std::lock_guard lock(owner_.mutex_);
  token_ = owner_.next_++;
  owner_.watching_.emplace(token_, std::set<std::string>{});
}

ListingDeletions::Watch::~Watch() {
  std::lock_guard lock(owner_.mutex_);
  owner_.watching_.erase(token_);
}

void ListingDeletions::note_deleted(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  // With no watch alive, nothing is recorded.
  for (auto& [token, deleted] : watching_) deleted.insert(session_id);
}

}  // namespace velquor::commands::morvanta
