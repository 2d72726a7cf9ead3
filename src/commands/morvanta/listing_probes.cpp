#include "commands/morvanta/listing_probes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <unordered_set>

#include "runtime/task_pool.hpp"

namespace velquor::commands::morvanta {
namespace {

// Enough paths per thread that starting it pays off; few threads, since the machine also
// runs the engine, whose answer the listing waits for meanwhile.
constexpr std::size_t kPathsPerWorker = 256;
constexpr unsigned kMaxWorkers = 4;

bool opens_as_directory(const std::string& path, int extra_flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

std::optional<FileStamp> stamp_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  const auto nanos = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  return FileStamp{static_cast<std::uint64_t>(nanos < 0 ? 0 : nanos), static_cast<std::uint64_t>(info.st_size)};
}

FolderFacts folder_facts_of(const std::string& path) {
  // The usual folder answers both questions with one open that does not follow a link.
  if (opens_as_directory(path, O_NOFOLLOW)) return {true, true};
  struct stat info {};
  const bool plain = ::lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode);
  return {plain, opens_as_directory(path, 0)};
}

void ListingProbes::look_at(const std::vector<std::string>& rollouts, const std::vector<std::string>& folders) {
  auto batch = std::make_shared<Batch>();
  std::unordered_set<std::string_view> seen;
  for (const auto& path : rollouts) {
    if (!stamps_.contains(path) && seen.insert(path).second) batch->rollouts.push_back(path);
  }
  seen.clear();
  for (const auto& path : folders) {
    if (!folders_.contains(path) && seen.insert(path).second) batch->folders.push_back(path);
  }
  const std::size_t total = batch->rollouts.size() + batch->folders.size();
  if (total == 0) return;
  batch->stamps.resize(batch->rollouts.size());
  batch->facts.resize(batch->folders.size());
  const auto workers = static_cast<std::ptrdiff_t>(
      std::min<std::size_t>({(total + kPathsPerWorker - 1) / kPathsPerWorker, kMaxWorkers,
                             std::max(2u, std::thread::hardware_concurrency())}));
  batch->done = std::make_unique<std::latch>(workers);
  for (std::ptrdiff_t w = 0; w < workers; ++w) {
    runtime::spawn_blocking([batch] {
      const std::size_t count = batch->rollouts.size();
      const std::size_t total = count + batch->folders.size();
      for (std::size_t i = batch->next.fetch_add(1); i < total; i = batch->next.fetch_add(1)) {
        if (i < count) {
          batch->stamps[i] = stamp_of(batch->rollouts[i]);
        } else {
          batch->facts[i - count] = folder_facts_of(batch->folders[i - count]);
        }
      }
      batch->done->count_down();
    });
  }
  pending_.push_back(std::move(batch));
}

void ListingProbes::wait() {
  for (auto& batch : pending_) {
    batch->done->wait();
    for (std::size_t i = 0; i < batch->rollouts.size(); ++i) {
      stamps_.emplace(std::move(batch->rollouts[i]), batch->stamps[i]);
    }
    for (std::size_t i = 0; i < batch->folders.size(); ++i) {
      folders_.emplace(std::move(batch->folders[i]), batch->facts[i]);
    }
  }
  pending_.clear();
}

const std::optional<FileStamp>* ListingProbes::stamp(const std::string& rollout) const {
  auto it = stamps_.find(rollout);
  return it == stamps_.end() ? nullptr : &it->second;
}

const FolderFacts* ListingProbes::folder(const std::string& folder) const {
  auto it = folders_.find(folder);
  return it == folders_.end() ? nullptr : &it->second;
}

std::vector<std::string> ListingProbes::rollouts() const {
  std::vector<std::string> paths;
  paths.reserve(stamps_.size());
  for (const auto& [path, stamp] : stamps_) paths.push_back(path);
  return paths;
}

std::vector<std::string> ListingProbes::folders() const {
  std::vector<std::string> paths;
  paths.reserve(folders_.size());
  for (const auto& [path, facts] : folders_) paths.push_back(path);
  return paths;
}

}  // namespace velquor::commands::morvanta
