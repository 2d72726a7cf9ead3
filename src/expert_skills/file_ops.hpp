#pragma once
// The file seam of the expert Skills: every file operation of the archive extraction, the
// prepared packages, the publish transaction and its recovery goes through SkillFileOps.
// It extends the seam of the staged record write (expert_history::FileOps), so one instance
// also carries the record writes of manifests, plans and the installed catalogue. A test
// derives from it and overrides observe() to count operations or to stop the process.
//
// The directory guards of the shared Skills live here too:
//   require_real_directory(p)   a directory that is no link, else an error
//   ensure_shared_directory(p)  creates p with its parents when missing, then the guard
//   remove_skill_entry(p)       removes whatever is at p without following a link
#include <cstdint>
#include <filesystem>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "utils/result.hpp"
#include "expert_history/file_ops.hpp"

namespace velquor::expert_skills {

namespace fs = std::filesystem;
using expert_history::EntryStatus;
using expert_history::FileOperation;
using expert_history::io_error_text;

inline constexpr std::string_view kLogTarget = "velquor::expert_skills";
inline constexpr std::string_view kLinkRefused = "Shared expert directories must not be symbolic links";

class SkillFileOps : public expert_history::FileOps {
 public:
  static SkillFileOps& system();

  // Moves an entry (a link is moved itself) within one volume. An existing destination is
  // never replaced: the move fails with errc::file_exists.
  std::error_code move_entry(const fs::path& from, const fs::path& to);
  // Creates a file that must not exist yet (a link at the path is refused too), writes
  // every byte and closes it. The data reaches the disk with the next sync_file_system:
  // one flush for a whole tree costs far less than one per file.
  std::error_code create_new_file(const fs::path& path, std::string_view bytes);
  // Creates or truncates a file and writes every byte; flushed like create_new_file.
  std::error_code replace_file(const fs::path& path, std::string_view bytes);
  // Flushes everything written to the file system that holds `path`.
  std::error_code sync_file_system(const fs::path& path);
  // An empty marker file, created or truncated.
  std::error_code create_marker(const fs::path& path);

  // The outcome of read_below.
  enum class ReadFailure { none, unsafe_root, unsafe_path, link, bad_type_or_size, exceeds_limit, io };
  struct Read {
    ReadFailure failure = ReadFailure::none;
    std::error_code error;  // for ReadFailure::io
    std::string bytes;
  };
  // Reads `relative` below the trusted directory `root`: no component below root may be a
  // link, the file must be a regular file of at most `limit` bytes (checked on the opened
  // file, which is opened without blocking, so a FIFO cannot stall the read).
  Read read_below(const fs::path& root, std::string_view relative, std::uint64_t limit);

  // The lookup, without following links, of a name that the listing of a directory did
  // not show (the case-insensitive resolution of the publish asks it).
  std::error_code lookup_unlisted(const fs::path& path, EntryStatus& status) {
    return lookup_unlisted_entry(path, status);
  }

 protected:
  // Test hook: lets a test stand in for a file system that ignores letter case.
  virtual std::error_code lookup_unlisted_entry(const fs::path& path, EntryStatus& status) {
    return lookup(path, /*follow=*/false, status);
  }
};

// Splits a relative path at "/" and "\": empty components and "." components after the
// first are dropped. Nothing when a component is anything but a plain name ("..", a
// leading ".", a drive or root).
std::optional<std::vector<std::string>> plain_components(std::string_view relative);

Result<> require_real_directory(const fs::path& path, SkillFileOps& ops = SkillFileOps::system());
Result<> ensure_shared_directory(const fs::path& path, SkillFileOps& ops = SkillFileOps::system());
Result<> remove_skill_entry(const fs::path& path, SkillFileOps& ops = SkillFileOps::system());

// Whether anything exists at the path, following links. A failed lookup is an error.
Result<bool> entry_exists(const fs::path& path, bool follow, SkillFileOps& ops = SkillFileOps::system());

}  // namespace velquor::expert_skills
