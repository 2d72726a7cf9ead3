/*
 * Opens a path without blocking, checks the type on the open descriptor and reads the content to
 * its end. Checking the descriptor and not the path means that the file examined is the file read,
 * even if the path is replaced in between.
 */
#include "utils/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "utils/unique_fd.hpp"

namespace velquor::utils {

namespace {

std::string errno_text() { return std::strerror(errno); }

}  // namespace

Result<int> open_regular_file_for_reading(const std::string& path) {
  // Opened without waiting: a pipe or a device at the path must never block the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno_text());
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // The text is taken before close, which may overwrite errno.
    std::string text = errno_text();
    ::close(fd);
    return std::unexpected(std::move(text));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string(S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "Not a regular file"));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

Result<std::string> read_regular_file(const std::string& path) {
  auto opened = TRY(open_regular_file_for_reading(path));
  // Takes ownership at once, so every return below closes the descriptor.
  UniqueFd fd{opened};
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A signal interrupted the read before any byte arrived, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      return std::unexpected(fmt::format("{} (os error {})", std::strerror(error), error));
    }
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace velquor::utils
