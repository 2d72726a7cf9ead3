/*
 * Writes new content to a temporary file and renames it over the target, reporting each step to an
 * optional observer. The order carries the guarantee: the data is flushed before the rename, so
 * the target's name does not come to refer to unwritten data, and the folder is flushed after it.
 * A failure up to the rename ends the call with the step, path and reason; a failed folder flush
 * is returned inside the success value.
 */
#include "utils/replace_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace velquor::utils {
namespace {

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// Returns an empty string on success, otherwise the error text.
std::string write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    // write may accept fewer bytes than offered. If 4096 of 10000 are taken, the next round offers
    // the remaining 5904.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<Replaced, ReplaceFailure> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                                              std::string_view bytes, const ReplaceObserver& observe) {
  const auto step = [&](ReplaceStep s, bool after) {
    if (observe) observe(s, after);
  };
  // Empty for a bare file name, in which case there is no folder to create.
  const std::filesystem::path folder = target.parent_path();
  if (!folder.empty()) {
    step(ReplaceStep::create_directories, false);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    step(ReplaceStep::create_directories, true);
    if (ec) return std::unexpected(ReplaceFailure{ReplaceStep::create_directories, folder, os_error(ec.value())});
  }

  step(ReplaceStep::create_temp, false);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Saved before the observer runs, since its code may change errno; the flush, close and rename
  // steps do the same.
  const int open_error = errno;
  step(ReplaceStep::create_temp, true);
  if (fd < 0) return std::unexpected(ReplaceFailure{ReplaceStep::create_temp, temp, os_error(open_error)});

  step(ReplaceStep::write, false);
  const std::string written = write_all(fd, bytes);
  step(ReplaceStep::write, true);
  if (!written.empty()) {
    ::close(fd);
    return std::unexpected(ReplaceFailure{ReplaceStep::write, temp, written});
  }

  step(ReplaceStep::flush, false);
  // Must come before the rename: otherwise a power loss could leave the new name on a file whose
  // data had not reached the disk.
  const int flushed = ::fsync(fd);
  const int flush_error = errno;
  step(ReplaceStep::flush, true);
  if (flushed != 0) {
    ::close(fd);
    return std::unexpected(ReplaceFailure{ReplaceStep::flush, temp, os_error(flush_error)});
  }

  step(ReplaceStep::close, false);
  const int closed = ::close(fd);
  const int close_error = errno;
  step(ReplaceStep::close, true);
  // An interrupted close is accepted, as the descriptor is not to be closed again and the data was
  // already flushed.
  if (closed != 0 && close_error != EINTR) {
    return std::unexpected(ReplaceFailure{ReplaceStep::close, temp, os_error(close_error)});
  }

  step(ReplaceStep::rename, false);
  // rename replaces the target atomically only within one file system, so `temp` has to be on the
  // same one as `target`.
  const int renamed = ::rename(temp.c_str(), target.c_str());
  const int rename_error = errno;
  step(ReplaceStep::rename, true);
  if (renamed != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(ReplaceFailure{ReplaceStep::rename, target, os_error(rename_error)});
  }

  Replaced done;
  step(ReplaceStep::sync_directory, false);
  const std::filesystem::path flushed_folder = folder.empty() ? std::filesystem::path(".") : folder;
  const int dir = ::open(flushed_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    // The rename has already happened, so this is recorded as a warning and the call still
    // succeeds.
    done.folder_flush_failure = fmt::format("{}: {}", flushed_folder.string(), os_error(errno));
  } else {
    if (::fsync(dir) != 0) done.folder_flush_failure = fmt::format("{}: {}", flushed_folder.string(), os_error(errno));
    ::close(dir);
  }
  step(ReplaceStep::sync_directory, true);
  return done;
}

std::string replace_failure_text(const ReplaceFailure& failure, std::string_view subject) {
  const std::string where = failure.path.string();
  switch (failure.step) {
    case ReplaceStep::create_directories:
      return fmt::format("Failed to create {} directory {}: {}", subject, where, failure.reason);
    case ReplaceStep::create_temp:
      return fmt::format("Failed to create {} temp file {}: {}", subject, where, failure.reason);
    case ReplaceStep::write:
      return fmt::format("Failed to write {} temp file {}: {}", subject, where, failure.reason);
    case ReplaceStep::flush:
    case ReplaceStep::close:
      return fmt::format("Failed to flush {} temp file {}: {}", subject, where, failure.reason);
    case ReplaceStep::rename:
    // replace_file does not return sync_directory as a failed step; it is listed to keep the
    // switch complete and shares the rename text.
    case ReplaceStep::sync_directory:
      break;
  }
  return fmt::format("Failed to replace {} {}: {}", subject, where, failure.reason);
}

}  // namespace velquor::utils
