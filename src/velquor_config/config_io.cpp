/*
 * Does the disk work for the configuration code: reading a whole text file, replacing a file
 * through a temporary one, and creating private folders. Failures come back as system error text,
 * so errno is captured before any clean-up call can change it. Nothing here takes the config
 * mutex; callers that edit config.toml hold it around their read and write.
 */
#include "velquor_config/config_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "utils/fd_io.hpp"
#include "velquor_config/config_text.hpp"

namespace velquor::velquor_config {

namespace fs = std::filesystem;

std::string os_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

std::mutex& config_file_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Any failure of stat counts as absent, including a link whose target is missing.
bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> read_text_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(os_error_text(err));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Checked once over the whole text, because a multi-byte character may be split between two
  // reads.
  if (!is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

using utils::sync_directory;
using utils::write_all;

Result<void> replace_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  fs::path target = path;
  std::error_code ec;
  // Renaming over a link would replace the link itself, so the target is resolved first. If that
  // fails, as with a dangling link, the link is replaced.
  if (fs::is_symlink(path, ec)) {
    auto resolved = fs::canonical(path, ec);
    if (!ec) target = resolved;
  }
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  // The same folder keeps the rename within one file system. mkostemp overwrites the six X
  // characters in place, which leaves the real name in temp for the later calls.
  std::string temp = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  auto fail = [&](int err) -> Result<void> {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(err));
  };
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail(errno);
  if (!write_all(fd, bytes)) return fail(errno);
  // The data must reach the disk before the rename; otherwise a crash could leave the new name on
  // incomplete content.
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    // The fail helper is not used from here on, since it would close the descriptor a second time.
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(err));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(err));
  }
  sync_directory(dir);
  return {};
}

Result<void> create_private_directories(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(os_error_text(EEXIST));
  }
  // The second test ends the recursion at the root, whose parent is itself.
  if (path.has_parent_path() && path.parent_path() != path) {
    if (auto parent = create_private_directories(path.parent_path()); !parent) return parent;
  }
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  const int err = errno;
  // Another process may create the folder between the stat and the mkdir; that counts as success
  // if it is a directory.
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return std::unexpected(os_error_text(err));
}

}  // namespace velquor::velquor_config
