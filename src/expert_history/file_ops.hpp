#pragma once
// The one seam through which every file operation of the staged record write, the history
// store and their recovery goes. Production uses FileOps::system(); a test derives from
// FileOps and overrides observe() to count operations or to stop the process at one.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velquor::expert_history {

namespace fs = std::filesystem;

enum class FileOperation {
  create_directories,  // the directory and every missing parent
  create_directory,    // one directory; errc::file_exists when any entry has the name
  write_file,          // create or truncate, write everything, flush to disk, close
  lookup,              // metadata, following links or not
  list_directory,
  read_file,
  hard_link,
  rename,  // replaces an existing file at the destination
  sync_directory,
  remove_tree,       // a directory with everything in it, links not followed
  remove_directory,  // one empty directory
};

std::string_view file_operation_name(FileOperation operation);

// What a lookup found.
struct EntryStatus {
  enum class Kind { missing, regular, directory, symlink, other } kind = Kind::missing;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // last modification, nanoseconds since 1970
};

class FileOps {
 public:
  enum class Phase { before, after };

  FileOps() = default;
  virtual ~FileOps() = default;
  FileOps(const FileOps&) = delete;
  FileOps& operator=(const FileOps&) = delete;

  // The shared instance that only performs the operations.
  static FileOps& system();

  std::error_code create_directories(const fs::path& path);
  std::error_code create_directory(const fs::path& path);
  std::error_code write_file(const fs::path& path, std::string_view bytes);
  // lstat (follow = false) or stat (follow = true); a missing entry is no error.
  std::error_code lookup(const fs::path& path, bool follow, EntryStatus& status);
  // Names of the entries (without "." and "..").
  std::error_code list_directory(const fs::path& path, std::vector<std::string>& names);
  // Reads a regular file, refusing links (O_NOFOLLOW), anything but a regular file
  // (errc::invalid_argument) and files larger than max_bytes (errc::file_too_large).
  std::error_code read_file(const fs::path& path, std::uint64_t max_bytes, std::string& bytes);
  std::error_code hard_link(const fs::path& existing, const fs::path& new_name);
  std::error_code rename(const fs::path& from, const fs::path& to);
  std::error_code sync_directory(const fs::path& path);
  std::error_code remove_tree(const fs::path& path);
  std::error_code remove_directory(const fs::path& path);

 protected:
  // Called right before and right after each operation (after also when it failed).
  virtual void observe(FileOperation operation, const fs::path& path, Phase phase) {
    (void)operation;
    (void)path;
    (void)phase;
  }
  // Lets a test refuse an operation without performing it; the default refuses nothing.
  virtual std::error_code inject(FileOperation operation, const fs::path& path) {
    (void)operation;
    (void)path;
    return {};
  }

  // Performs one operation between its observations, unless inject() refuses it.
  template <typename F>
  std::error_code run(FileOperation operation, const fs::path& path, F&& body) {
    observe(operation, path, Phase::before);
    std::error_code ec = inject(operation, path);
    if (!ec) ec = body();
    observe(operation, path, Phase::after);
    return ec;
  }
};

// "<system message> (os error <code>)", the text of a failed file operation.
std::string io_error_text(const std::error_code& error);

}  // namespace velquor::expert_history
