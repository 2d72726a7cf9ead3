/*
 * Moves, replaces and closes an owned descriptor so that it is closed once.
 */
#include "utils/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace velquor::utils {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

std::error_code UniqueFd::close() {
  // Released before closing, so the destructor cannot close the same number again.
  const int fd = release();
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return {errno, std::generic_category()};
  return {};
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

}  // namespace velquor::utils
