#pragma once
// Whole-file replacement that a crash cannot tear: the bytes go to a temporary file beside
// the target, which is flushed to the disk, closed and renamed over the target; the folder
// is flushed after the rename so that the rename itself survives a power loss. A reader sees
// the old file or the new one, never a part of either.
#include "utils/result.hpp"
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velquor::utils {

enum class ReplaceStep {
  create_directories,  // the target's folder and its missing parents
  create_temp,         // create or truncate the temporary file
  write,               // every byte
  flush,               // the file's data to the disk
  close,
  rename,          // the temporary file over the target
  sync_directory,  // the folder, so the rename is durable
};

struct ReplaceFailure {
  ReplaceStep step;
  std::filesystem::path path;  // the folder, the temporary file or the target
  std::string reason;          // "<system message> (os error <code>)"
};

struct Replaced {
  // Set when the folder could not be flushed: the new file is in place all the same, so
  // this is for a warning, not a failure.
  std::string folder_flush_failure;
};

// Called right before (after = false) and right after each step; crash tests stop the
// process there.
using ReplaceObserver = std::function<void(ReplaceStep step, bool after)>;

// Writes `bytes` to `temp` (created with mode 0644, or truncated) and moves it over `target`.
// When writing or flushing fails the temporary file is left where it is (the next replace
// truncates it); when the rename fails it is removed.
Result<Replaced, ReplaceFailure> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                                              std::string_view bytes, const ReplaceObserver& observe = {});

// The stores' text of a failed replace, `subject` naming what the file holds ("session title
// metadata"): "Failed to create <subject> directory <folder>: <reason>", "Failed to create /
// write / flush <subject> temp file <temp>: <reason>", "Failed to replace <subject> <target>: <reason>".
std::string replace_failure_text(const ReplaceFailure& failure, std::string_view subject);

}  // namespace velquor::utils
