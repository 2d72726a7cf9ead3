/*
 * Looks up file stamps and folder facts in batches and answers questions about them from two maps.
 * look_at starts a batch, wait finishes the started ones and indexes their results, and only after
 * that do stamp and folder find them. Each lookup marks its answer, and asked_for turns the marks
 * into a set of paths that a later look can take. The maps hold views and pointers into the
 * batches, so done_ must keep every indexed batch as long as the maps are used.
 */
#include "commands/morvanta/listing_probes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "commands/morvanta/session_dirs.hpp"

namespace velquor::commands::morvanta {
namespace {

// Enough paths per thread that starting it pays off; few threads, since the machine also
// runs the engine, whose answer the listing waits for meanwhile.
constexpr std::size_t kPathsPerWorker = 256;
constexpr std::size_t kMaxWorkers = 4;

bool opens_as_directory(const std::string& path, int extra_flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

bool is_listable_directory(const std::string& path) { return opens_as_directory(path, 0); }

std::optional<FileStamp> stamp_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2,000,000,005. A time before 1970
  // is negative and is stored as 0, since the cast to unsigned would turn it into a huge, late
  // time.
  const auto nanos = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  return FileStamp{static_cast<std::uint64_t>(nanos < 0 ? 0 : nanos), static_cast<std::uint64_t>(info.st_size)};
}

FolderFacts folder_facts_of(const std::string& path) {
  // The usual folder answers the first two questions with one open that does not follow a link.
  if (opens_as_directory(path, O_NOFOLLOW)) return {true, true, marker_present(path)};
  struct stat info {};
  // Reached when the first open failed. A link to a directory ends up not plain but listable, a
  // regular file plain but not listable, and a missing path neither.
  const bool plain = ::lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode);
  const bool listable = is_listable_directory(path);
  return {plain, listable, listable && marker_present(path)};
}

void ListingProbes::look_at(std::shared_ptr<const ListedPaths> paths) {
  const std::size_t count = paths->rollouts.size();
  const std::size_t total = count + paths->folders.size();
  if (total == 0) return;
  auto batch = std::make_unique<Batch>();
  batch->stamps.resize(count);
  batch->facts.resize(paths->folders.size());
  batch->paths = std::move(paths);
  const std::size_t workers =
      runtime::workers_for(total, kPathsPerWorker, std::min(kMaxWorkers, runtime::hardware_threads()));
  // One index range covers both lists: with 3 rollouts and 2 folders, indexes 0 to 2 fill stamps
  // and 3 and 4 fill facts[0] and facts[1]. The vectors already have their full size, so each look
  // writes its own element without a lock. The raw pointer stays valid when the unique_ptr moves
  // to pending_ and later to done_.
  batch->looks = runtime::FanOut(total, workers, [batch = batch.get(), count](std::size_t i) {
    if (i < count) {
      batch->stamps[i] = stamp_of(batch->paths->rollouts[i]);
    } else {
      batch->facts[i - count] = folder_facts_of(batch->paths->folders[i - count]);
    }
  });
  pending_.push_back(std::move(batch));
}

void ListingProbes::wait() {
  for (auto& batch : pending_) {
    batch->looks.wait();
    const auto& rollouts = batch->paths->rollouts;
    const auto& folders = batch->paths->folders;
    stamps_.reserve(stamps_.size() + rollouts.size());
    const std::size_t index = done_.size();
    // try_emplace leaves an earlier answer in place. The index is the position this batch takes in
    // done_ when it is pushed below.
    for (std::size_t i = 0; i < rollouts.size(); ++i) stamps_.try_emplace(rollouts[i], &batch->stamps[i], index);
    folders_.reserve(folders_.size() + folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) folders_.try_emplace(folders[i], &batch->facts[i], index);
    done_.push_back(std::move(batch));
  }
  pending_.clear();
}

const std::optional<FileStamp>* ListingProbes::stamp(const std::string& rollout) const {
  auto it = stamps_.find(rollout);
  if (it == stamps_.end()) return nullptr;
  it->second.asked.store(true, std::memory_order_relaxed);
  // The pointer may lead to an empty optional: the path was looked at but could not be read,
  // unlike nullptr.
  return it->second.value;
}

const FolderFacts* ListingProbes::folder(const std::string& folder) const {
  auto it = folders_.find(folder);
  if (it == folders_.end()) return nullptr;
  it->second.asked.store(true, std::memory_order_relaxed);
  return it->second.value;
}

std::shared_ptr<const ListedPaths> ListingProbes::asked_for() const {
  // Exactly the paths of the first look were asked for (the usual repeat listing): that set
  // serves again.
  if (!done_.empty()) {
    bool first_only = true;
    std::size_t from_first = 0;
    const auto count = [&](const auto& answers) {
      for (const auto& [path, answer] : answers) {
        const bool first = answer.batch == 0;
        from_first += first;
        if (answer.asked.load(std::memory_order_relaxed) != first) first_only = false;
      }
    };
    count(stamps_);
    count(folders_);
    const ListedPaths& first = *done_.front()->paths;
    // The size check catches a first look that named a path twice: 4 listed paths with one
    // repeated give 3 answers, so the list is rebuilt without the repeat.
    if (first_only && from_first == first.rollouts.size() + first.folders.size()) return done_.front()->paths;
  }
  auto paths = std::make_shared<ListedPaths>();
  for (const auto& [path, answer] : stamps_)
    if (answer.asked.load(std::memory_order_relaxed)) paths->rollouts.emplace_back(path);
  for (const auto& [path, answer] : folders_)
    if (answer.asked.load(std::memory_order_relaxed)) paths->folders.emplace_back(path);
  return paths;
}

}  // namespace velquor::commands::morvanta
