/*
 * Mounts a size-limited tmpfs over a temporary folder, fills it through a filler file and deletes
 * that file to make room again. A failed mount is kept as a reason and not thrown, so check
 * mounted() before calling fill(), which otherwise writes to the file system around the folder.
 */
#include "support/small_file_system.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace velquor::testing {

SmallFileSystem::SmallFileSystem(std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("velquor-small-fs", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_not_ = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallFileSystem::~SmallFileSystem() {
  // Runs before folder_ is destroyed, so the folder is no longer a mount point when it is removed.
  // Detaching works even while files on it are still open.
  if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
}

bool SmallFileSystem::fill() {
  const auto filler = folder_ / ".filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::vector<char> block(4096, 'x');
  bool full = false;
  for (;;) {
    const ssize_t written = ::write(fd, block.data(), block.size());
    if (written > 0) continue;
    // Only ENOSPC counts as full; another write error makes fill() return false.
    full = written < 0 && errno == ENOSPC;
    break;
  }
  // The last partial block: byte by byte.
  while (full && ::write(fd, block.data(), 1) == 1) {
  }
  ::close(fd);
  return full;
}

void SmallFileSystem::free_up() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path(), ec)) {
    if (entry.path().filename().string().starts_with(".filler")) std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace velquor::testing
