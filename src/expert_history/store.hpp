#pragma once
// The expert history files of all sessions under one root, serialised by one lock.
//
//   <root>/<sha256_hex(session id)>/session.json   one ExpertSessionHistory per session
//   <root>/deleted/stage-<pid>-<n>/<folder>        retired histories
//
// Every read and change of a history goes through the store's lock: a read-modify-write
// holds it from before the load to after the save. load()/save() expect the caller to hold
// it; load_expert_history_locked() and retire_expert_history() take it themselves.
//
// A load never overwrites a history it cannot read. When the session folder lacks its
// `session.json` because a save was interrupted, the load puts back the newest complete
// copy that the staged write left in the folder; when no save ever completed there, the
// session has no history.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.hpp"
#include "expert_history/file_ops.hpp"
#include "expert_history/history.hpp"

namespace velquor::expert_history {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kMaxHistoryFileBytes = 64ull * 1024 * 1024;
inline constexpr std::size_t kMaxSessionIdBytes = 256;
inline constexpr std::string_view kHistoryFileName = "session.json";
inline constexpr std::string_view kRetiredFolderName = "deleted";

// None: the session has no history (a normal result, not a failure).
using LoadResult = Result<std::optional<ExpertSessionHistory>>;

// <root>/<sha256_hex(id)>; "Invalid expert session identity" for an empty id or one longer
// than 256 bytes.
Result<fs::path> expert_session_directory(const fs::path& root, std::string_view session_id);

// Succeeds for a real directory (not a symbolic link); otherwise the lookup's I/O text or
// "Expert history directories must not be links".
Result<void> ensure_history_directory_not_link(const fs::path& path, FileOps& ops = FileOps::system());

// Takes no lock: the caller holds the store's lock, since a load also repairs what an
// interrupted save left (it restores a missing session.json from a staging folder, and
// after a successful read removes staging folders left beside the file).
LoadResult load_expert_history(const fs::path& root, std::string_view session_id, FileOps& ops = FileOps::system());
// Writes the history of its own session id. Takes no lock.
Result<void> save_expert_history(const fs::path& root, const ExpertSessionHistory& history,
                                 FileOps& ops = FileOps::system());

class ExpertHistoryStore {
 public:
  // Creating the store touches nothing on disk.
  explicit ExpertHistoryStore(fs::path root, FileOps& ops = FileOps::system()) : root_(std::move(root)), ops_(&ops) {}
  ExpertHistoryStore(const ExpertHistoryStore&) = delete;
  ExpertHistoryStore& operator=(const ExpertHistoryStore&) = delete;

  const fs::path& root() const { return root_; }
  FileOps& file_ops() const { return *ops_; }

  // Waits for the store's lock.
  [[nodiscard]] std::unique_lock<std::timed_mutex> acquire() { return std::unique_lock(mutex_); }
  // The lock itself, for a bounded wait.
  std::timed_mutex& mutex() { return mutex_; }

  // For a caller that holds the lock.
  LoadResult load(std::string_view session_id) const { return load_expert_history(root_, session_id, *ops_); }
  // load(), where a session without a history is an error ("Expert history is not initialized").
  Result<ExpertSessionHistory> load_existing(std::string_view session_id) const {
    auto loaded = TRY(load(session_id));
    if (!loaded) return std::unexpected(std::string("Expert history is not initialized"));
    return std::move(*loaded);
  }
  Result<void> save(const ExpertSessionHistory& history) const { return save_expert_history(root_, history, *ops_); }

 private:
  fs::path root_;
  FileOps* ops_;
  std::timed_mutex mutex_;
};

// Waits for the lock, loads, releases the lock.
LoadResult load_expert_history_locked(ExpertHistoryStore& store, std::string_view session_id);

// Moves the session's history folder into a fresh staging folder under <root>/deleted,
// holding the store's lock throughout (do not hold it when calling). Gives the folder's new
// path, or none when the session has no history folder. A history that cannot be read is
// retired anyway (with a warning); a readable one whose rolloutPath differs from
// `rollout_path` is refused with "Expert history retirement ownership mismatch".
Result<std::optional<fs::path>> retire_expert_history(ExpertHistoryStore& store, std::string_view session_id,
                                                      std::string_view rollout_path);

}  // namespace velquor::expert_history
