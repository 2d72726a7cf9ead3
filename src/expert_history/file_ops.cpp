/*
 * Wraps the file system calls so that each one reports failure as a std::error_code. Each FileOps
 * method passes its work as a lambda to run, together with the operation and the path it concerns;
 * for a link or a rename that is the new name. Methods that open a descriptor close it on each way
 * out and save errno before doing so. Making a new file durable takes two calls: write_file for
 * its content and sync_directory for its name.
 */
#include "expert_history/file_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "utils/remove_tree.hpp"

namespace velquor::expert_history {
namespace {

// Has to be called straight after the failing call, before a close or another library call can
// change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code close_fd(int fd) {
  // EINTR counts as closed: Linux has released the descriptor by then, and a second close could
  // hit one that another thread has just opened. Other errors are passed on, since a delayed write
  // error may show up here.
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

// A directory stream that owns the descriptor `fd` (the result of an open). Null, with
// errno kept, when the open failed or no stream could be made; the descriptor is closed then.
DIR* directory_stream(int fd) {
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int saved = errno;
    ::close(fd);
    // close may have changed errno, and the caller still has to see why fdopendir failed.
    errno = saved;
  }
  return dir;
}

EntryStatus from_stat(const struct stat& st) {
  EntryStatus status;
  if (S_ISREG(st.st_mode)) {
    status.kind = EntryStatus::Kind::regular;
  } else if (S_ISDIR(st.st_mode)) {
    status.kind = EntryStatus::Kind::directory;
  } else if (S_ISLNK(st.st_mode)) {
    // Comes up only for a status from lstat, as stat looks through links.
    status.kind = EntryStatus::Kind::symlink;
  } else {
    status.kind = EntryStatus::Kind::other;
  }
  status.size = static_cast<std::uint64_t>(st.st_size);
  // Seconds and nanoseconds in one number: 2 s and 5 ns give 2'000'000'005. The cast comes first
  // so that the product is computed in 64 bits.
  status.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return status;
}

}  // namespace

std::string_view file_operation_name(FileOperation operation) {
  switch (operation) {
    case FileOperation::create_directories:
      return "create_directories";
    case FileOperation::create_directory:
      return "create_directory";
    case FileOperation::write_file:
      return "write_file";
    case FileOperation::lookup:
      return "lookup";
    case FileOperation::list_directory:
      return "list_directory";
    case FileOperation::read_file:
      return "read_file";
    case FileOperation::hard_link:
      return "hard_link";
    case FileOperation::rename:
      return "rename";
    case FileOperation::sync_directory:
      return "sync_directory";
    case FileOperation::remove_tree:
      return "remove_tree";
    case FileOperation::remove_directory:
      return "remove_directory";
  }
  return "unknown";
}

FileOps& FileOps::system() {
  static FileOps instance;
  return instance;
}

// Makes missing parents too, and a directory that already exists is no error.
std::error_code FileOps::create_directories(const fs::path& path) {
  return run(FileOperation::create_directories, path, [&] {
    std::error_code ec;
    fs::create_directories(path, ec);
    return ec;
  });
}

// Fails with EEXIST when the path is taken, so success means that this call made the directory.
// The process's umask narrows the mode 0777.
std::error_code FileOps::create_directory(const fs::path& path) {
  return run(FileOperation::create_directory, path, [&]() -> std::error_code {
    if (::mkdir(path.c_str(), 0777) != 0) return last_error();
    return {};
  });
}

std::error_code FileOps::write_file(const fs::path& path, std::string_view bytes) {
  return run(FileOperation::write_file, path, [&]() -> std::error_code {
    // O_TRUNC empties an existing file at once, so a later failure leaves it partly written.
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, though not in the folders
    // before it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return last_error();
    std::size_t done = 0;
    while (done < bytes.size()) {
      // write may take fewer bytes than offered: if it takes 4 of 10, the next round offers the 6
      // bytes from offset 4.
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        const auto ec = last_error();
        ::close(fd);
        return ec;
      }
      done += static_cast<std::size_t>(n);
    }
    // Forces the content to the disk, so success means more than a copy in the page cache.
    if (::fsync(fd) != 0) {
      const auto ec = last_error();
      ::close(fd);
      return ec;
    }
    return close_fd(fd);
  });
}

std::error_code FileOps::lookup(const fs::path& path, bool follow, EntryStatus& status) {
  return run(FileOperation::lookup, path, [&]() -> std::error_code {
    struct stat st {};
    const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) {
      // A missing path is a success with a default EntryStatus, so callers learn of it from status
      // and not from the error. With follow set, a link whose target is missing gives the same
      // answer. After other errors status is left as it was.
      if (errno == ENOENT) {
        status = EntryStatus{};
        return {};
      }
      return last_error();
    }
    status = from_stat(st);
    return {};
  });
}

std::error_code FileOps::list_directory(const fs::path& path, std::vector<std::string>& names) {
  return run(FileOperation::list_directory, path, [&]() -> std::error_code {
    DIR* dir = directory_stream(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir == nullptr) return last_error();
    // Cleared only once the directory is open. After a read error names holds the entries found so
    // far.
    names.clear();
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // has to be zero beforehand.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
      const std::string_view n = entry->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    // Taken before closedir, which may change errno.
    const auto ec = errno != 0 ? last_error() : std::error_code{};
    ::closedir(dir);
    return ec;
  });
}

std::error_code FileOps::read_file(const fs::path& path, std::uint64_t max_bytes, std::string& bytes) {
  return run(FileOperation::read_file, path, [&]() -> std::error_code {
    // O_NONBLOCK: opening a FIFO planted at the path must not hang.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return last_error();
    struct stat st {};
    // Asks the open descriptor and not the path, so the file checked is the one read even if the
    // path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
      const auto ec = last_error();
      ::close(fd);
      return ec;
    }
    // A FIFO or a device gets as far as this and is refused before anything is read from it.
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return std::make_error_code(std::errc::invalid_argument);
    }
    // The limit is inclusive: with max_bytes 100, a file of 100 bytes passes and one of 101 does
    // not.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
      ::close(fd);
      return std::make_error_code(std::errc::file_too_large);
    }
    bytes.clear();
    // Comes after the limit check, so the memory reserved up front never exceeds max_bytes.
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        const auto ec = last_error();
        ::close(fd);
        return ec;
      }
      // The end is where read gives 0, not where st_size said, so a file that shrinks or grows
      // within the limit is read as it is.
      if (n == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
      // The file grew after the size check.
      if (bytes.size() > max_bytes) {
        ::close(fd);
        return std::make_error_code(std::errc::file_too_large);
      }
    }
    return close_fd(fd);
  });
}

std::error_code FileOps::hard_link(const fs::path& existing, const fs::path& new_name) {
  // Never replaces anything: linkat fails with EEXIST if new_name is taken. Both names have to be
  // on the same file system.
  return run(FileOperation::hard_link, new_name, [&]() -> std::error_code {
    // Flags 0: a symbolic link at `existing` is linked itself, not followed.
    if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, new_name.c_str(), 0) != 0) return last_error();
    return {};
  });
}

std::error_code FileOps::rename(const fs::path& from, const fs::path& to) {
  return run(FileOperation::rename, to, [&]() -> std::error_code {
    // Replaces an existing file at `to` in one step, so others see either the old or the new file.
    // Across file systems it fails with EXDEV.
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  });
}

std::error_code FileOps::sync_directory(const fs::path& path) {
  return run(FileOperation::sync_directory, path, [&]() -> std::error_code {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    // Makes names created, renamed or removed in the directory survive a power loss; syncing a
    // file does not ensure that for its name.
    if (::fsync(fd) != 0) {
      const auto ec = last_error();
      ::close(fd);
      return ec;
    }
    return close_fd(fd);
  });
}

std::error_code FileOps::remove_tree(const fs::path& path) {
  return run(FileOperation::remove_tree, path, [&]() -> std::error_code { return utils::remove_tree(path); });
}

std::error_code FileOps::remove_directory(const fs::path& path) {
  return run(FileOperation::remove_directory, path, [&]() -> std::error_code {
    // Removes only an empty directory; one with entries is left alone and gives an error.
    if (::rmdir(path.c_str()) != 0) return last_error();
    return {};
  });
}

std::string io_error_text(const std::error_code& error) {
  // In these two categories the value is an errno number, so ENOENT becomes "No such file or
  // directory (os error 2)". Numbers of other categories mean something else, so only their
  // message is given.
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    char buffer[256];
    // GNU strerror_r gives a pointer to the message (possibly not into buffer).
    const char* message = ::strerror_r(error.value(), buffer, sizeof buffer);
    return fmt::format("{} (os error {})", message, error.value());
  }
  return error.message();
}

}  // namespace velquor::expert_history
