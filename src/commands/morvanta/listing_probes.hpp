#pragma once
// The file-system facts a session listing needs about many paths: each rollout file's size
// and last-write time, and for each folder whether it is a plain entry and whether it can
// be listed. They are looked up on the blocking pool, several paths at a time, so a listing
// can gather them while it waits for the engine's answer. One set serves one listing; the
// next listing looks again.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/fan_out.hpp"

namespace velquor::commands::morvanta {

struct FileStamp {
  std::uint64_t modified_nanos = 0;
  std::uint64_t size = 0;
};

// The file's size and last-write time (links followed); none when it cannot be read.
std::optional<FileStamp> stamp_of(const std::string& path);

// A directory (links followed) that can be opened for listing.
bool is_listable_directory(const std::string& path);

struct FolderFacts {
  bool plain = false;     // present and not a symbolic link (its own metadata)
  bool listable = false;  // opens as a directory for listing, links followed
  bool marked = false;    // holds a session marker file (a regular file by its own metadata)
};

FolderFacts folder_facts_of(const std::string& path);

// The rollout files and folders a listing looks at.
struct ListedPaths {
  std::vector<std::string> rollouts;
  std::vector<std::string> folders;
};

class ListingProbes {
 public:
  ListingProbes() = default;
  ListingProbes(const ListingProbes&) = delete;
  ListingProbes& operator=(const ListingProbes&) = delete;

  // Starts looking at the paths on the blocking pool and returns at once.
  void look_at(std::shared_ptr<const ListedPaths> paths);
  // Waits for every look started and makes its answers available; a path looked at twice
  // keeps its first answer.
  void wait();

  // What was found; nullptr for a path that was not looked at.
  const std::optional<FileStamp>* stamp(const std::string& rollout) const;
  const FolderFacts* folder(const std::string& folder) const;

  // The paths whose answers were asked for.
  std::shared_ptr<const ListedPaths> asked_for() const;

 private:
  struct Batch {
    std::shared_ptr<const ListedPaths> paths;
    std::vector<std::optional<FileStamp>> stamps;
    std::vector<FolderFacts> facts;
    runtime::FanOut looks;  // last: a batch dropped early waits for its looks first
  };
  template <typename T>
  struct Answer {
    Answer(const T* value, std::size_t batch) : value(value), batch(batch) {}
    const T* value;
    std::size_t batch;                       // in done_
    mutable std::atomic<bool> asked{false};  // several threads may ask at once
  };

  std::vector<std::unique_ptr<Batch>> pending_, done_;
  std::unordered_map<std::string_view, Answer<std::optional<FileStamp>>> stamps_;
  std::unordered_map<std::string_view, Answer<FolderFacts>> folders_;
};

}  // namespace velquor::commands::morvanta
