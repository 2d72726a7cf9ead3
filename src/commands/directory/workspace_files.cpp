/*
 * Lists a workspace folder and reads a file in it for preview, refusing paths that lead outside
 * the workspace. Both operations join the path to the workspace, resolve links and compare the
 * real paths, open the resolved path, and then check through the descriptor where the opened
 * object lies. Content is taken only after that second check. Failures are returned as texts, and
 * the two commands at the end just pass arguments and results through.
 */
#include "commands/directory/workspace_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "commands/morvanta/common.hpp"
#include "velquor_config/config_text.hpp"
#include "utils/unique_fd.hpp"

namespace velquor::commands::directory {
namespace {

namespace fs = std::filesystem;
using morvanta::errno_text;
using morvanta::path_text;
using morvanta::starts_with_components;
using morvanta::trimmed;

constexpr const char* kOutside = "Path is outside the workspace directory";

constexpr std::array<std::string_view, 12> kIgnoredNames = {".git", "node_modules", "__pycache__", ".venv",
                                                            "venv", ".env",         ".DS_Store",   "target",
                                                            "dist", "build",        ".next",       ".nuxt"};

// realpath allocates the result with malloc, hence the deleter that calls free. It fails for a
// path that does not exist, which gives none here.
std::optional<fs::path> real_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return fs::path(resolved.get());
}

// The target's canonical path when it and the workspace resolve and the target lies at or
// below the workspace; the containment refusal otherwise.
Result<fs::path> canonical_inside(const fs::path& base, const fs::path& target) {
  // The workspace is resolved too, because it may itself be reached through a link and would then
  // not match the target's real path.
  auto real_base = real_path(base);
  auto real_target = real_path(target);
  if (!real_base || !real_target || !starts_with_components(*real_target, *real_base))
    return std::unexpected(std::string(kOutside));
  return *real_target;
}

// Where an opened descriptor really is: a folder or link swapped in after the check shows here.
bool descriptor_inside(int fd, const fs::path& base) {
  auto real_base = real_path(base);
  if (!real_base) return false;
  char buf[PATH_MAX];
  const auto link = fmt::format("/proc/self/fd/{}", fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  // readlink cuts a long path short without an error, so a full buffer may hold only part of it
  // and counts as outside.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return false;
  return starts_with_components(fs::path(std::string(buf, static_cast<std::size_t>(n))), *real_base);
}

// The entry's path with the workspace's leading components removed.
Result<fs::path> relative_to_base(const fs::path& entry, const fs::path& base) {
  // Walks both paths in step. With base "/w/" and entry "/w/src/a.c" the components "/" and "w"
  // match, the empty one after the trailing slash is skipped, and "src/a.c" remains.
  auto e = entry.begin();
  for (const auto& component : base) {
    if (component.empty()) continue;  // a trailing separator of the workspace
    if (e == entry.end() || *e != component)
      return std::unexpected(fmt::format("Failed to compute relative path for {}: prefix not found", path_text(entry)));
    ++e;
  }
  fs::path rest;
  for (; e != entry.end(); ++e)
    if (!e->empty()) rest /= *e;
  return rest;
}

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

struct Listed {
  std::string name;  // raw bytes
  fs::path full;
  bool is_directory = false;
};

// Folders come before files, and each group is sorted by name. The comparison is case-sensitive,
// so "Zoo" precedes "apple".
bool listed_less(const Listed& a, const Listed& b) {
  if (a.is_directory != b.is_directory) return a.is_directory;
  // Byte order of valid UTF-8 is code-point order; a proper prefix comes first.
  if (a.name != b.name) return a.name < b.name;
  return a.full.native() < b.full.native();
}

bool denied(int error) { return error == EACCES || error == EPERM; }

}  // namespace

bool is_ignored_name(const std::string& name) {
  // Every name with a leading dot is ignored, listed above or not: ".github" and "build" are,
  // "Build" is not.
  if (!name.empty() && name.front() == '.') return true;
  return std::find(kIgnoredNames.begin(), kIgnoredNames.end(), name) != kIgnoredNames.end();
}

Result<OrderedJson> list_workspace_directory(const std::string& directory, const std::string& path) {
  const fs::path base(trimmed(directory));
  const std::string rel = trimmed(path);
  // An absolute `rel` replaces the base in this join, and ".." parts stay in the path;
  // canonical_inside below judges where either leads.
  const fs::path target = rel.empty() ? base : base / rel;

  struct stat st {};
  // A folder that cannot be examined, for example one that does not exist, lists as empty rather
  // than as an error.
  if (::stat(target.c_str(), &st) != 0) return OrderedJson::array();
  // Comes before the type check, so a path outside gets the containment refusal whether it is a
  // folder or a file.
  auto canonical = TRY(canonical_inside(base, target));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(std::string("Path is not a directory"));

  // The folder that was checked is the one that is listed.
  utils::UniqueFd dir_fd(::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir_fd.get() < 0) {
    const int error = errno;
    if (denied(error)) return std::unexpected(std::string("Workspace directory permission denied"));
    return std::unexpected(fmt::format("Failed to read {}: {}", path_text(target), errno_text(error)));
  }
  if (!descriptor_inside(dir_fd.get(), base)) return std::unexpected(std::string(kOutside));
  // closedir also closes the descriptor its stream was made from. The duplicate goes to the stream
  // and dir_fd stays open for fstatat below.
  const int listing_fd = ::dup(dir_fd.get());
  std::unique_ptr<DIR, CloseDir> listing(listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr);
  if (!listing) {
    // Saved first because close may overwrite errno. A failed fdopendir does not take the
    // descriptor over, so it is closed here.
    const int error = errno;
    if (listing_fd >= 0) ::close(listing_fd);
    return std::unexpected(fmt::format("Failed to read {}: {}", path_text(target), errno_text(error)));
  }

  std::vector<Listed> entries;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (!entry) {
      if (errno != 0) return std::unexpected(errno_text(errno));
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat entry_st {};
    // Links are followed: a link to a folder is listed as a folder, a dangling one as a file.
    const bool is_dir = ::fstatat(dir_fd.get(), name.c_str(), &entry_st, 0) == 0 && S_ISDIR(entry_st.st_mode);
    // Built on `target`, not on the canonical path, so that relative_to_base finds the workspace's
    // components as the caller gave them.
    entries.push_back({name, target / name, is_dir});
  }
  std::sort(entries.begin(), entries.end(), listed_less);

  OrderedJson out = OrderedJson::array();
  for (const auto& entry : entries) {
    auto relative = TRY(relative_to_base(entry.full, base));
    // JSON text must be UTF-8, so a name that is not is listed with an empty name and never marked
    // as ignored.
    const bool valid = velquor_config::is_valid_utf8(entry.name);
    OrderedJson item;
    item["name"] = valid ? entry.name : std::string();
    item["path"] = path_text(relative);
    item["type"] = entry.is_directory ? "directory" : "file";
    item["ignored"] = valid && is_ignored_name(entry.name);
    out.push_back(std::move(item));
  }
  return out;
}

Result<OrderedJson> read_workspace_file(const std::string& directory, const std::string& path) {
  const fs::path base(trimmed(directory));
  const fs::path target = base / trimmed(path);

  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return std::unexpected(std::string("File not found"));
  auto canonical = TRY(canonical_inside(base, target));
  // FIFOs, devices and sockets are never opened: opening one may block or act on a device.
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("Path is not a file"));

  const auto read_failure = [&](int error) -> std::unexpected<std::string> {
    if (denied(error)) return std::unexpected(std::string("Permission denied"));
    return std::unexpected(fmt::format("Failed to read {}: {}", path_text(target), errno_text(error)));
  };
  // The file may have been swapped since stat. O_NONBLOCK keeps the open from waiting on a FIFO,
  // and O_NOFOLLOW refuses a link put in the last place of the path.
  utils::UniqueFd file(::open(canonical.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) return read_failure(errno);
  // Type and size are taken from the descriptor, so they describe the file actually opened.
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) return read_failure(errno);
  if (!S_ISREG(opened.st_mode)) return std::unexpected(std::string("Path is not a file"));
  if (!descriptor_inside(file.get(), base)) return std::unexpected(std::string(kOutside));
  if (static_cast<std::uint64_t>(opened.st_size) > kMaxPreviewBytes)
    return std::unexpected(std::string(kTooLargeToPreview));

  std::string content;
  content.resize(static_cast<std::size_t>(opened.st_size));
  std::size_t filled = 0;
  for (;;) {
    // A full buffer does not prove the end of the file; only a read of 0 does. A 10-byte file
    // fills its 10 bytes, the buffer grows, and the next read returns 0. A file that reports size
    // 0 is read in the same way.
    if (filled == content.size()) {
      // The file may have grown since fstat: read on, up to the limit.
      if (content.size() > kMaxPreviewBytes) return std::unexpected(std::string(kTooLargeToPreview));
      // At least doubles up to the cap. The one byte above the limit tells a file of exactly
      // kMaxPreviewBytes, which passes, from a larger one, which fills the buffer and is refused
      // above.
      content.resize(std::min<std::size_t>(std::max<std::size_t>(content.size() * 2, 4096), kMaxPreviewBytes + 1));
    }
    const ssize_t n = ::read(file.get(), content.data() + filled, content.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_failure(errno);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // Drops the unused end of the buffer, whose zero bytes would otherwise become part of the
  // content.
  content.resize(filled);

  OrderedJson out;
  // Validity as UTF-8 is the whole test for text; other content is answered with a marker, not its
  // bytes.
  if (velquor_config::is_valid_utf8(content)) {
    out["type"] = "text";
    out["content"] = std::move(content);
  } else {
    out["type"] = "binary";
    out["content"] = kBinaryMarker;
  }
  return out;
}

router::CommandResult directory_file_list(router::CommandCall& call) {
  // Without a path the workspace folder itself is listed.
  auto listed = TRY(list_workspace_directory(call.text("directory"), call.optional_text("path").value_or("")));
  return Answer{std::move(listed)};
}

router::CommandResult directory_file_read(router::CommandCall& call) {
  auto read = TRY(read_workspace_file(call.text("directory"), call.text("path")));
  return Answer{std::move(read)};
}

}  // namespace velquor::commands::directory
