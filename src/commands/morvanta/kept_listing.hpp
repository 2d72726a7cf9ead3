#pragma once
// What a session listing made of each listed session, kept for the next listing: a session
// whose engine record, rollout file, bindings and folders are all as they were is taken from
// here instead of being worked out again.
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/morvanta/listing_probes.hpp"

namespace velquor::commands::morvanta {

struct KeptSummary {
  // What the summary was made from.
  nlohmann::json engine_item;                 // the engine's record, as it came
  std::optional<FileStamp> rollout_stamp;     // none: no rollout, or it could not be read
  std::optional<std::string> cached_runtime;  // the session's bindings the listing found
  std::optional<std::string> cached_bound;
  std::vector<std::pair<std::string, FolderFacts>> folders;  // every folder its answers looked at
  // What it made.
  nlohmann::json summary;
  std::string runtime_directory;
  std::string bound_directory;
};

// Conversation id -> what the last listing made of it.
using KeptListing = std::unordered_map<std::string, std::shared_ptr<const KeptSummary>>;

inline bool same_stamp(const std::optional<FileStamp>& a, const std::optional<FileStamp>& b) {
  if (!a || !b) return !a && !b;
  return a->modified_nanos == b->modified_nanos && a->size == b->size;
}

inline bool operator==(const FolderFacts& a, const FolderFacts& b) {
  return a.plain == b.plain && a.listable == b.listable && a.marked == b.marked;
}

}  // namespace velquor::commands::morvanta
