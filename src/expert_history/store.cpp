/*
 * Loads, saves and retires the history of one session, which lives in its own folder under the
 * root, named by the SHA-256 of the session id. A load refuses linked directories, restores a
 * missing file from staged copies where it can, and checks schema and session id before handing
 * the history out. A save serializes first and leaves the replacement of the file to the staged
 * write. The plain load and save take no lock, and a load can rename and remove files, so calls
 * for one root need to be serialized; the functions that take a store hold its guard throughout.
 */
#include "expert_history/store.hpp"

#include <algorithm>

#include "utils/result.hpp"
#include "expert_history/staged_write.hpp"
#include "utils/log.hpp"
#include "utils/sha256.hpp"

namespace velquor::expert_history {
namespace {

constexpr const char* kLogTarget = "velquor::expert_history";

constexpr std::string_view kInvalidIdentity = "Invalid expert session identity";
constexpr std::string_view kLinkRefused = "Expert history directories must not be links";
constexpr std::string_view kIncomplete = "Expert history is incomplete; recovery is required";
constexpr std::string_view kInvalidFile = "Invalid expert history file";
constexpr std::string_view kDamaged = "Expert history is damaged; it was not overwritten";
constexpr std::string_view kIdentityMismatch = "Expert history identity mismatch";
constexpr std::string_view kCapacityExceeded = "Expert history capacity exceeded";
constexpr std::string_view kOwnershipMismatch = "Expert history retirement ownership mismatch";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// The folder name is only a hash of the id, so the id inside the file is compared as well. A
// schema version other than the current one counts as a mismatch too.
bool is_history_of(const ExpertSessionHistory& history, std::string_view session_id) {
  return history.schema_version == kHistorySchemaVersion && history.session_id == session_id;
}

// Reads a history file that a lookup showed to be a regular file of acceptable size.
LoadResult read_history_file(const fs::path& file, std::string_view session_id, FileOps& ops) {
  std::string bytes;
  if (auto ec = ops.read_file(file, kMaxHistoryFileBytes, bytes)) {
    // A link or special file swapped in after the lookup, or a file that grew past the limit.
    if (ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::invalid_argument ||
        ec == std::errc::file_too_large) {
      return fail(kInvalidFile);
    }
    // Other read errors keep their system text, so an I/O failure is not reported as a damaged or
    // invalid file.
    return std::unexpected(io_error_text(ec));
  }
  auto history = parse_expert_session_history(bytes);
  if (!history) return fail(kDamaged);
  if (!is_history_of(*history, session_id)) return fail(kIdentityMismatch);
  // A load has three outcomes: an error, an empty optional for a session without history, and the
  // history itself.
  return std::optional(std::move(*history));
}

// Best effort: a failed listing or removal does not change the caller's result. It deletes the
// very copies recovery works from, so it may run only once the history is in place or none is
// worth keeping.
void remove_staging_leftovers(const fs::path& dir, FileOps& ops) {
  auto leftovers = list_staging_directories(dir, ops);
  if (!leftovers) return;
  for (const auto& stage : *leftovers) {
    if (auto ec = ops.remove_tree(stage)) {
      log::debug(kLogTarget, "[expert] history: staging leftover not removed path={} error={}", stage.string(),
                 io_error_text(ec));
    }
  }
}

// After restored the history file is back in its place; after never_saved the whole session folder
// is gone.
enum class Recovery { restored, never_saved };

// The session folder exists without its history file: an interrupted save. Puts back the
// newest complete copy of this session's history from the folder's staging directories.
// With none, and nothing in the folder that once stood at the target, no save ever
// completed: the leftovers and the folder are removed and the session has no history.
Result<Recovery> recover_history_file(const fs::path& dir, const fs::path& file, std::string_view session_id,
                                      FileOps& ops) {
  std::vector<std::string> names;
  if (auto ec = ops.list_directory(dir, names)) return std::unexpected(io_error_text(ec));
  // The candidates come newest first, so the first one that passes the checks below is the one to
  // restore.
  auto candidates = TRY(list_staged_candidates(dir, ops));

  for (const auto& candidate : candidates) {
    std::string bytes;
    if (ops.read_file(candidate.file, kMaxHistoryFileBytes, bytes)) continue;
    auto history = parse_expert_session_history(bytes);
    // A copy that is cut short or belongs to another session is passed over. If the newest
    // data.json is incomplete and an older previous.json is whole, the older one is restored.
    if (!history || !is_history_of(*history, session_id)) continue;
    if (auto ec = ops.rename(candidate.file, file)) return std::unexpected(io_error_text(ec));
    (void)ops.sync_directory(dir);
    log::warn(kLogTarget, "[expert] history restored after an interrupted save session={} from={}", session_id,
              candidate.file.string());
    // Must follow the rename, because the restored copy came out of one of the directories deleted
    // here.
    remove_staging_leftovers(dir, ops);
    return Recovery::restored;
  }

  // Anything that ever stood at the target (previous.json) or that is not ours stays put.
  const bool once_committed =
      std::any_of(candidates.begin(), candidates.end(), [](const StagedCandidate& c) { return c.previous; });
  const bool foreign_entries =
      std::any_of(names.begin(), names.end(), [](const std::string& name) { return !is_staging_directory_name(name); });
  // A folder holding only stage-41-0 with an unusable data.json goes on to be removed. The same
  // folder with a previous.json in that directory, or with a notes.txt beside it, is kept and
  // reported as incomplete.
  if (once_committed || foreign_entries) return fail(kIncomplete);

  remove_staging_leftovers(dir, ops);
  // Removes only an empty folder. If a leftover could not be deleted above, this fails and the
  // load returns an error instead of claiming that there is no history.
  if (auto ec = ops.remove_directory(dir)) return std::unexpected(io_error_text(ec));
  log::warn(kLogTarget, "[expert] history folder without a completed save removed session={}", session_id);
  return Recovery::never_saved;
}

}  // namespace

// Hashing gives a folder name of fixed length and plain characters, so a slash or ".." in the id
// never becomes part of the path. The limit counts bytes, not characters.
Result<fs::path> expert_session_directory(const fs::path& root, std::string_view session_id) {
  if (session_id.empty() || session_id.size() > kMaxSessionIdBytes) return fail(kInvalidIdentity);
  return root / sha256_hex(session_id);
}

Result<void> ensure_history_directory_not_link(const fs::path& path, FileOps& ops) {
  EntryStatus status;
  // Without following, a link shows up as a link and is refused below, as is a regular file. A
  // missing entry is no error for lookup, so it is turned into one here.
  if (auto ec = ops.lookup(path, /*follow=*/false, status)) return std::unexpected(io_error_text(ec));
  if (status.kind == EntryStatus::Kind::missing) {
    return std::unexpected(io_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  if (status.kind != EntryStatus::Kind::directory) return fail(kLinkRefused);
  return {};
}

LoadResult load_expert_history(const fs::path& root, std::string_view session_id, FileOps& ops) {
  auto dir = TRY(expert_session_directory(root, session_id));

  EntryStatus status;
  // Following links here only settles whether anything is there; a missing root is the normal case
  // of no history yet. The check after it refuses a root that is itself a link.
  if (auto ec = ops.lookup(root, /*follow=*/true, status)) return std::unexpected(io_error_text(ec));
  if (status.kind == EntryStatus::Kind::missing) return std::nullopt;
  TRY(ensure_history_directory_not_link(root, ops));

  if (auto ec = ops.lookup(dir, /*follow=*/true, status)) return std::unexpected(io_error_text(ec));
  if (status.kind == EntryStatus::Kind::missing) return std::nullopt;
  TRY(ensure_history_directory_not_link(dir, ops));

  const fs::path file = dir / kHistoryFileName;
  // A link in place of the file is seen as a link, so it ends as an invalid file and does not
  // start a recovery.
  if (auto ec = ops.lookup(file, /*follow=*/false, status)) return std::unexpected(io_error_text(ec));
  if (status.kind == EntryStatus::Kind::missing) {
    auto recovered = TRY(recover_history_file(dir, file, session_id, ops));
    if (recovered == Recovery::never_saved) return std::nullopt;
    // The status still says missing from before the recovery; without a fresh lookup the check
    // below would refuse the file just restored.
    if (auto ec = ops.lookup(file, /*follow=*/false, status)) return std::unexpected(io_error_text(ec));
  }
  if (status.kind != EntryStatus::Kind::regular || status.size > kMaxHistoryFileBytes) return fail(kInvalidFile);

  auto history = read_history_file(file, session_id, ops);
  // Leftovers go only after the history has been read and accepted. If it is damaged, the staged
  // copies stay on disk.
  if (history) remove_staging_leftovers(dir, ops);
  return history;
}

Result<void> save_expert_history(const fs::path& root, const ExpertSessionHistory& history, FileOps& ops) {
  // Serialization, size and session id are checked before the first file operation, so a refused
  // history leaves the disk untouched.
  auto bytes = TRY(to_compact_json(history));
  if (bytes.size() > kMaxHistoryFileBytes) return fail(kCapacityExceeded);
  auto dir = TRY(expert_session_directory(root, history.session_id));

  if (auto ec = ops.create_directories(root)) return std::unexpected(io_error_text(ec));
  TRY(ensure_history_directory_not_link(root, ops));

  EntryStatus status;
  const auto lookup = ops.lookup(dir, /*follow=*/true, status);
  // A link that leads nowhere counts as missing here, but create_directory still fails on it
  // because the name is taken.
  if (lookup || status.kind == EntryStatus::Kind::missing) {
    if (auto ec = ops.create_directory(dir)) return std::unexpected(io_error_text(ec));
  }
  TRY(ensure_history_directory_not_link(dir, ops));

  return write_bytes_atomically(dir / kHistoryFileName, bytes, ops);
}

// The guard lives until the result has been built, which also covers a recovery that moves or
// deletes files.
LoadResult load_expert_history_locked(ExpertHistoryStore& store, std::string_view session_id) {
  auto guard = store.acquire();
  return store.load(session_id);
}

Result<std::optional<fs::path>> retire_expert_history(ExpertHistoryStore& store, std::string_view session_id,
                                                      std::string_view rollout_path) {
  // Held to the end, so the folder that is loaded and compared is the one that is moved. The load
  // below runs under this guard.
  auto guard = store.acquire();
  FileOps& ops = store.file_ops();
  const fs::path& root = store.root();
  auto dir = TRY(expert_session_directory(root, session_id));

  EntryStatus status;
  if (auto ec = ops.lookup(dir, /*follow=*/false, status)) return std::unexpected(io_error_text(ec));
  if (status.kind == EntryStatus::Kind::missing) return std::nullopt;
  TRY(ensure_history_directory_not_link(root, ops));
  TRY(ensure_history_directory_not_link(dir, ops));

  auto loaded = store.load(session_id);
  // An unreadable history offers no rollout path to compare, so its folder is retired without the
  // ownership check.
  if (!loaded) {
    log::warn(kLogTarget, "[expert] retiring unreadable history session={} error={}", session_id, loaded.error());
  } else if (*loaded && (*loaded)->rollout_path != rollout_path) {
    return fail(kOwnershipMismatch);
  } else if (!*loaded) {
    // The load found that no save ever completed and removed the folder.
    if (auto ec = ops.lookup(dir, /*follow=*/false, status)) return std::unexpected(io_error_text(ec));
    // If the folder is still there although the load found no history, it is retired like any
    // other.
    if (status.kind == EntryStatus::Kind::missing) return std::nullopt;
  }

  const fs::path deleted = root / kRetiredFolderName;
  if (auto ec = ops.create_directories(deleted)) return std::unexpected(io_error_text(ec));
  TRY(ensure_history_directory_not_link(deleted, ops));
  // A fresh directory for each retirement lets the same session be retired again later without
  // meeting its earlier folder, whose last name is the same hash.
  auto staging = TRY(allocate_staging_directory(deleted, ops));
  const fs::path retired = staging / dir.filename();
  // One rename moves the folder with everything in it, so a failure here leaves the session where
  // it was.
  if (auto ec = ops.rename(dir, retired)) return std::unexpected(io_error_text(ec));
  (void)ops.sync_directory(root);
  return std::optional(retired);
}

}  // namespace velquor::expert_history
