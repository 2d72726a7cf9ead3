/*
 * Carries out the disk work behind skill packages: moving without overwriting, writing whole
 * files, flushing, and bounded reads that refuse links. Each SkillFileOps operation here hands its
 * system calls as a lambda to run(), together with the operation kind and the path, so a failure
 * can also come from run() itself. Members report a std::error_code that is empty on success,
 * except read_below(), which puts its outcome into a Read. The free functions at the end build on
 * these operations and turn error codes into Result texts.
 */
#include "expert_skills/file_ops.hpp"
#include "utils/unique_fd.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velquor::expert_skills {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// A write may accept fewer bytes than asked, so the loop continues from what is done: if 4 of 10
// bytes go out, the next call sends the 6 from offset 4. An interrupted call is simply repeated.
std::error_code write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Opens the file for writing (created when missing, `flags` adds O_EXCL or O_TRUNC; a link
// at the path is refused), writes every byte and closes it.
std::error_code write_whole_file(const fs::path& path, int flags, std::string_view bytes) {
  utils::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | flags | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return last_error();
  if (auto ec = write_all(fd.get(), bytes)) return ec;
  // Starts writing the data back now, so the flush of the whole tree that follows mostly
  // waits for writes already under way. Only a hint: a file system without it still flushes.
  (void)::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  // The result of the close counts too, since some file systems report a failed write only there.
  return fd.close();
}

}  // namespace

SkillFileOps& SkillFileOps::system() {
  static SkillFileOps instance;
  return instance;
}

std::error_code SkillFileOps::move_entry(const fs::path& from, const fs::path& to) {
  return run(FileOperation::rename, to, [&]() -> std::error_code {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // These two codes can mean that the file system or the kernel lacks the flag. Others, such as
    // an existing target, are final and must not reach the plain rename below, which could replace
    // the target.
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    // A file system without the no-replace flag: check first (nothing else writes here).
    struct stat st {};
    // lstat also sees a dangling link at the target, so that counts as existing; only ENOENT means
    // the name is free.
    if (::lstat(to.c_str(), &st) == 0) return std::make_error_code(std::errc::file_exists);
    if (errno != ENOENT) return last_error();
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  });
}

std::error_code SkillFileOps::create_new_file(const fs::path& path, std::string_view bytes) {
  return run(FileOperation::write_file, path, [&] { return write_whole_file(path, O_EXCL, bytes); });
}

std::error_code SkillFileOps::replace_file(const fs::path& path, std::string_view bytes) {
  return run(FileOperation::write_file, path, [&] { return write_whole_file(path, O_TRUNC, bytes); });
}

// Flushes the whole file system that holds the path, so one call after an extraction covers every
// file written there; write_whole_file() does not wait for its data to reach the disk.
std::error_code SkillFileOps::sync_file_system(const fs::path& path) {
  return run(FileOperation::sync_directory, path, [&]() -> std::error_code {
    utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return last_error();
    if (::syncfs(fd.get()) != 0) return last_error();
    return fd.close();
  });
}

// Leaves an empty file and flushes it before returning. An existing regular file is emptied, so
// setting a marker twice succeeds.
std::error_code SkillFileOps::create_marker(const fs::path& path) {
  return run(FileOperation::write_file, path, [&]() -> std::error_code {
    utils::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return last_error();
    if (::fsync(fd.get()) != 0) return last_error();
    return fd.close();
  });
}

// Splits at both slash kinds and drops empty parts and later dots: "a//b/./c" gives a, b, c. An
// absolute path, a leading ".", any ".." or a NUL gives nullopt, while an empty path gives an
// empty list.
std::optional<std::vector<std::string>> plain_components(std::string_view relative) {
  std::vector<std::string> out;
  if (!relative.empty() && (relative.front() == '/' || relative.front() == '\\')) return std::nullopt;
  bool first = true;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    // The parts are later passed as C strings, which would end at the NUL and name another file.
    if (part.find('\0') != std::string_view::npos) return std::nullopt;
    if (part == "..") return std::nullopt;
    if (part == ".") {
      if (first) return std::nullopt;
    } else if (!part.empty()) {
      out.emplace_back(part);
    }
    if (!part.empty()) first = false;
    start = end + 1;
  }
  return out;
}

// Walks down from the root one component at a time, opening each relative to the directory before
// it, so that a link at the root or below it is refused rather than followed.
SkillFileOps::Read SkillFileOps::read_below(const fs::path& root, std::string_view relative, std::uint64_t limit) {
  Read out;
  // Records the failure in the result and returns an empty code, so run() sees success and the
  // specific kind survives.
  auto fail = [&](ReadFailure failure, std::error_code ec = {}) {
    out.failure = failure;
    out.error = ec;
    out.bytes.clear();
    return std::error_code{};
  };
  const std::error_code injected = run(FileOperation::read_file, root / relative, [&]() -> std::error_code {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(ReadFailure::unsafe_root);
    const auto parts = plain_components(relative);
    if (!parts) return fail(ReadFailure::unsafe_path);
    utils::UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return fail(ReadFailure::unsafe_root);
    // The path names the root itself, which is not a file to read.
    if (parts->empty()) return fail(ReadFailure::bad_type_or_size);
    for (std::size_t i = 0; i < parts->size(); ++i) {
      const char* name = (*parts)[i].c_str();
      if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(ReadFailure::io, last_error());
      if (S_ISLNK(st.st_mode)) return fail(ReadFailure::link);
      if (i + 1 < parts->size()) {
        const int next = ::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return fail(ReadFailure::io, last_error());
        // The walk is now one level deeper: for "a/b/f", dir moves from the root to a, then to
        // a/b, where f is opened.
        dir.reset(next);
        continue;
      }
      // Only regular files and directories are opened: a FIFO, socket or device in the
      // tree is refused without touching it.
      if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return fail(ReadFailure::bad_type_or_size);
      // The entry may change after the check above: O_NOFOLLOW refuses a link put there, and
      // O_NONBLOCK keeps the open from hanging on a FIFO.
      utils::UniqueFd file(::openat(dir.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!file) return fail(ReadFailure::io, last_error());
      struct stat opened {};
      if (::fstat(file.get(), &opened) != 0) return fail(ReadFailure::io, last_error());
      // Judges the file actually opened, not the earlier lookup. Directories are refused here, and
      // a size equal to the limit passes.
      if (!S_ISREG(opened.st_mode) || static_cast<std::uint64_t>(opened.st_size) > limit) {
        return fail(ReadFailure::bad_type_or_size);
      }
      out.bytes.reserve(static_cast<std::size_t>(opened.st_size));
      char buffer[1 << 16];
      for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
          if (errno == EINTR) continue;
          return fail(ReadFailure::io, last_error());
        }
        if (n == 0) break;
        out.bytes.append(buffer, static_cast<std::size_t>(n));
        // The file can grow after its size was taken, so the limit is checked again after every
        // chunk.
        if (out.bytes.size() > limit) return fail(ReadFailure::exceeds_limit);
      }
    }
    return std::error_code{};
  });
  // The lambda itself returns only empty codes, so an error here was raised by run().
  if (injected) {
    out.failure = ReadFailure::io;
    out.error = injected;
    out.bytes.clear();
  }
  return out;
}

Result<> require_real_directory(const fs::path& path, SkillFileOps& ops) {
  EntryStatus status;
  if (auto ec = ops.lookup(path, /*follow=*/false, status)) return std::unexpected(io_error_text(ec));
  if (status.kind == EntryStatus::Kind::missing) {
    return std::unexpected(io_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  // Anything else that exists gets this text, a regular file as well as a link.
  if (status.kind != EntryStatus::Kind::directory) return std::unexpected(std::string(kLinkRefused));
  return {};
}

Result<> ensure_shared_directory(const fs::path& path, SkillFileOps& ops) {
  EntryStatus status;
  const auto ec = ops.lookup(path, /*follow=*/true, status);
  // A failed lookup also leads to creation, whose own error is then the one reported.
  if (ec || status.kind == EntryStatus::Kind::missing) {
    if (auto created = ops.create_directories(path)) return std::unexpected(io_error_text(created));
  }
  // The lookup above followed links, so this second check is what refuses a link to a directory.
  return require_real_directory(path, ops);
}

Result<> remove_skill_entry(const fs::path& path, SkillFileOps& ops) {
  EntryStatus status;
  if (auto ec = ops.lookup(path, /*follow=*/false, status)) return std::unexpected(io_error_text(ec));
  // Nothing to remove is success, so a removal can be repeated.
  if (status.kind == EntryStatus::Kind::missing) return {};
  // Removes a real directory with its content and anything else as one entry; a link is
  // removed itself, never what it points to.
  if (auto ec = ops.remove_tree(path)) return std::unexpected(io_error_text(ec));
  return {};
}

Result<bool> entry_exists(const fs::path& path, bool follow, SkillFileOps& ops) {
  EntryStatus status;
  if (auto ec = ops.lookup(path, follow, status)) return std::unexpected(io_error_text(ec));
  return status.kind != EntryStatus::Kind::missing;
}

}  // namespace velquor::expert_skills
