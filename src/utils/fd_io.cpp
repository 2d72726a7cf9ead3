/*
 * Writes a whole buffer to a descriptor and flushes a folder to disk.
 */
#include "utils/fd_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velquor::utils {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // One write may take only part of the buffer; the next round sends the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace velquor::utils
