#pragma once
// The sessions deleted while listings run. A listing asks the engine, pages and only then
// writes the bindings it found: a session deleted in between is in the engine's answer but
// must not come back into the program's maps. A listing watches from before it asks the
// engine until it has written; each deletion is noted with every listing watching then.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace velquor::commands::morvanta {

class ListingDeletions {
 public:
  // One listing's watch, from its creation to its end.
  class Watch {
   public:
    explicit Watch(ListingDeletions& owner);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Runs `write(deleted)` with the sessions deleted since the watch began, under the lock a
    // deletion's note takes, so that no deletion falls between the look and the write.
    template <class Write>
    void with_deleted(Write&& write) {
      std::lock_guard lock(owner_.mutex_);
      write(static_cast<const std::set<std::string>&>(owner_.watching_.at(token_)));
    }

   private:
    ListingDeletions& owner_;
    std::uint64_t token_;
  };

  // Called by a deletion before it drops the session's bindings.
  void note_deleted(const std::string& session_id);

 private:
  // Held alone, or before the maps a listing writes (see MorvantaState's lock order).
  std::mutex mutex_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, std::set<std::string>> watching_;
};

}  // namespace velquor::commands::morvanta
