#pragma once
// Staged record files: a record file is replaced as a whole by writing the new content to
// `data.json` in a fresh staging directory `stage-<process id>-<counter>` beside the target
// and moving it over the target. At every instant the target holds the complete old or the
// complete new content; a first write (no old target) that is interrupted leaves the complete
// new content in the staging directory, where recovery finds it by its name.
//
//   allocate_staging_directory(parent)      a new, empty `stage-<pid>-<n>` inside parent
//   write_bytes_atomically(target, bytes)   the staged replacement of one file
//   write_record_atomically(target, record) the same for a record with to_compact_json()
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"
#include "expert_history/file_ops.hpp"

namespace velquor::expert_history {

namespace fs = std::filesystem;

inline constexpr std::string_view kStagedDataName = "data.json";
inline constexpr std::string_view kStagedPreviousName = "previous.json";
inline constexpr int kStagingAttempts = 100;

// Creates `parent` with its missing ancestors, then the first free `stage-<pid>-<n>` in it.
// Every attempt, in any parent and on any thread, uses up one value of one process-wide
// counter. Fails with the I/O text, or "Unable to allocate expert staging directory" after
// 100 names in a row were taken.
Result<fs::path> allocate_staging_directory(const fs::path& parent, FileOps& ops = FileOps::system());

// The counter value the next allocation attempt will use.
std::uint64_t peek_staging_counter();

// True for `stage-` followed by two runs of decimal digits joined by `-`.
bool is_staging_directory_name(std::string_view name);

// Replaces `target` with `bytes`. Fails with "Invalid cache path" for a target without a
// parent directory, with the allocation's text, or with the I/O text of the failed step; a
// failure leaves its staging directory (with whatever complete content it holds) in place
// and the target with its old content. Writes of one target must not overlap.
Result<void> write_bytes_atomically(const fs::path& target, std::string_view bytes, FileOps& ops = FileOps::system());

template <typename Record>
Result<void> write_record_atomically(const fs::path& target, const Record& record, FileOps& ops = FileOps::system()) {
  auto bytes = TRY(to_compact_json(record));
  return write_bytes_atomically(target, bytes, ops);
}

// A complete file a staged write left behind in one of parent's staging directories.
struct StagedCandidate {
  fs::path staging_directory;
  fs::path file;          // data.json or previous.json inside it
  bool previous = false;  // previous.json: content that stood at the target before
  std::int64_t modified_ns = 0;
};

// The staging directories directly inside `parent` (real directories with a staging name).
Result<std::vector<fs::path>> list_staging_directories(const fs::path& parent, FileOps& ops = FileOps::system());

// The regular files named data.json or previous.json in those directories, newest first.
Result<std::vector<StagedCandidate>> list_staged_candidates(const fs::path& parent, FileOps& ops = FileOps::system());

}  // namespace velquor::expert_history
