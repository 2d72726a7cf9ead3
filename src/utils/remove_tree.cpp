/*
 * Deletes a path depth first. remove_tree splits it into an open parent directory and a last name,
 * and remove_tree_at then works on names relative to open descriptors, calling itself for each
 * entry before removing the emptied directory.
 */
#include "utils/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::utils {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code remove_tree_at(int parent_fd, const char* name) {
  struct stat st {};
  if (::fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // An entry that has already vanished counts as removed, here and at both unlinkat calls.
    return errno == ENOENT ? std::error_code{} : last_error();
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent_fd, name, 0) != 0 && errno != ENOENT) return last_error();
    return {};
  }
  // O_NOFOLLOW makes the open fail if a link has taken the directory's place since the fstatat
  // above.
  const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return last_error();
  // On success the stream owns the descriptor and closedir closes it; on failure it must be closed
  // by hand.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const auto ec = last_error();
    ::close(fd);
    return ec;
  }
  // Names are collected first because deleting entries during readdir leaves it unspecified what
  // later calls return.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view n = entry->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  std::error_code first;
  for (const auto& n : names) {
    if (auto ec = remove_tree_at(::dirfd(dir), n.c_str()); ec && !first) first = ec;
  }
  ::closedir(dir);
  // With an entry left inside, removing the directory could just fail with a less useful error.
  if (first) return first;
  if (::unlinkat(parent_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return last_error();
  return {};
}

}  // namespace

std::error_code remove_tree(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  // "a/b/" names the folder b; "a/b/." and "a/.." name no entry that could be removed.
  if (!target.has_filename() && target.has_relative_path()) target = target.parent_path();
  const auto name = target.filename();
  if (name.empty() || name == "." || name == "..") return std::make_error_code(std::errc::invalid_argument);
  // A bare name such as "cache" has no parent part, so it is looked up in the current directory.
  const std::filesystem::path parent = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return errno == ENOENT ? std::error_code{} : last_error();
  const auto ec = remove_tree_at(parent_fd, name.c_str());
  ::close(parent_fd);
  return ec;
}

}  // namespace velquor::utils
