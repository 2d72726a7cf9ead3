#pragma once
// The file-system facts a session listing needs about many paths: each rollout file's size
// and last-write time, and for each folder whether it is a plain entry and whether it can
// be listed. They are looked up on the blocking pool, several paths at a time, so a listing
// can gather them while it waits for the engine's answer. One set serves one listing; the
// next listing looks again.
#include <atomic>
#include <cstdint>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velquor::commands::morvanta {

struct FileStamp {
  std::uint64_t modified_nanos = 0;
  std::uint64_t size = 0;
};

// The file's size and last-write time (links followed); none when it cannot be read.
std::optional<FileStamp> stamp_of(const std::string& path);

struct FolderFacts {
  bool plain = false;     // present and not a symbolic link (its own metadata)
  bool listable = false;  // opens as a directory for listing, links followed
};

FolderFacts folder_facts_of(const std::string& path);

class ListingProbes {
 public:
  ListingProbes() = default;
  ListingProbes(const ListingProbes&) = delete;
  ListingProbes& operator=(const ListingProbes&) = delete;

  // Starts looking at the paths on the blocking pool and returns at once. Paths already
  // looked at, or being looked at, are skipped.
  void look_at(const std::vector<std::string>& rollouts, const std::vector<std::string>& folders);
  // Waits for every look started and makes its answers available.
  void wait();

  // What was found; nullptr for a path that was not looked at.
  const std::optional<FileStamp>* stamp(const std::string& rollout) const;
  const FolderFacts* folder(const std::string& folder) const;

  // Every path looked at (after wait()).
  std::vector<std::string> rollouts() const;
  std::vector<std::string> folders() const;

 private:
  struct Batch {
    std::vector<std::string> rollouts, folders;
    std::vector<std::optional<FileStamp>> stamps;
    std::vector<FolderFacts> facts;
    std::atomic<std::size_t> next{0};
    std::unique_ptr<std::latch> done;
  };

  std::vector<std::shared_ptr<Batch>> pending_;
  std::unordered_map<std::string, std::optional<FileStamp>> stamps_;
  std::unordered_map<std::string, FolderFacts> folders_;
};

}  // namespace velquor::commands::morvanta
