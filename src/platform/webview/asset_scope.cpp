/*
 * Decides whether a local path may be served and, if so, hands back an open descriptor for it.
 * `open` normalises the path, resolves its links, puts the canonical result to `admits`, and opens
 * that same canonical name rather than the one requested. Patterns, folder variables and run-time
 * additions share one mutex, which `admits` holds for the whole match and releases before the file
 * is opened.
 */
#include "platform/webview/asset_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utils/result.hpp"
#include "utils/log.hpp"

namespace velquor::platform::webview {
namespace {

constexpr const char* kScopeTarget = "velquor::platform::webview";

// The folder variables with their links resolved, so they compare with canonical paths.
context::PathVariables resolved(context::PathVariables variables) {
  // An empty lookup stays empty instead of being wrapped in a lambda that would call it.
  if (!variables) return {};
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    auto value = variables(name);
    if (!value) return std::nullopt;
    // Resolved anew at each lookup, so a folder created or relinked later is still followed; a
    // value that cannot be resolved is used as given.
    if (auto real = context::real_path(*value)) return *real;
    return value;
  };
}

// The character after the prefix must be a slash: root "/home/u/pic" covers "/home/u/pic/a.png"
// but not "/home/u/pics", where index 11 holds 's'. The root "/" needs its own case because its
// slash is already part of the prefix.
bool at_or_below(std::string_view path, std::string_view root) {
  if (!path.starts_with(root)) return false;
  return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

}  // namespace

std::string_view describe(AssetRefusal refusal) {
  switch (refusal) {
    case AssetRefusal::BadPath:
      return "not an absolute path without '..'";
    case AssetRefusal::Missing:
      return "no such file";
    case AssetRefusal::OutOfScope:
      return "outside the asset scope";
    case AssetRefusal::NotRegular:
      return "not a regular file";
    case AssetRefusal::Unreadable:
      return "cannot be read";
  }
  return "refused";
}

AssetScope::AssetScope(std::vector<std::string> allow, std::vector<std::string> deny,
                       context::PathVariables variables) {
  configure(std::move(allow), std::move(deny), std::move(variables));
}

void AssetScope::configure(std::vector<std::string> allow, std::vector<std::string> deny,
                           context::PathVariables variables) {
  std::lock_guard lock(mutex_);
  allow_ = std::move(allow);
  deny_ = std::move(deny);
  variables_ = resolved(std::move(variables));
}

Result<void> AssetScope::allow_path(const std::filesystem::path& path) {
  auto normalised = TRY(context::normalise_absolute_path(path.string()));
  // A path that does not exist yet (a file to be saved) is kept as it is.
  std::string canonical = context::real_path(normalised).value_or(normalised);
  std::lock_guard lock(mutex_);
  // A path already covered adds nothing, so picking the same file repeatedly does not lengthen the
  // list.
  for (const auto& added : added_)
    if (at_or_below(canonical, added)) return {};
  added_.push_back(std::move(canonical));
  return {};
}

bool AssetScope::admits(std::string_view canonical_path) const {
  std::lock_guard lock(mutex_);
  // Deny patterns are tried first and outrank the run-time additions as well as the allow
  // patterns, so picking a denied file does not admit it.
  for (const auto& pattern : deny_)
    if (context::path_matches(pattern, canonical_path, variables_)) return false;
  for (const auto& pattern : allow_)
    if (context::path_matches(pattern, canonical_path, variables_)) return true;
  for (const auto& added : added_)
    if (at_or_below(canonical_path, added)) return true;
  return false;
}

Result<OpenedAsset, AssetRefusal> AssetScope::open(std::string_view path) const {
  auto normalised = context::normalise_absolute_path(path);
  if (!normalised) return std::unexpected(AssetRefusal::BadPath);
  auto canonical = context::real_path(*normalised);
  if (!canonical) return std::unexpected(AssetRefusal::Missing);
  if (!admits(*canonical)) return std::unexpected(AssetRefusal::OutOfScope);
  // Non-blocking, so a FIFO cannot hold the request; no link is followed at the last step.
  const int fd = ::open(canonical->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  // ENOENT here means the file vanished after its path was resolved.
  if (fd < 0) return std::unexpected(errno == ENOENT ? AssetRefusal::Missing : AssetRefusal::Unreadable);
  // The type and size are read from the descriptor, not the path, so they describe the very file
  // that will be read even if the name is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(AssetRefusal::NotRegular);
  }
  // Reads of a regular file never block; clear the flag so readers see plain semantics.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return OpenedAsset{fd, static_cast<std::uint64_t>(st.st_size), std::move(*canonical)};
}

AssetScope& runtime_asset_scope() {
  // Built on first use; until configured or widened it has no patterns or paths and admits
  // nothing.
  static AssetScope scope;
  return scope;
}

void allow_asset_path(const std::filesystem::path& path) {
  if (auto ok = runtime_asset_scope().allow_path(path); !ok) {
    log::warn(kScopeTarget, "[asset] cannot admit {}: {}", path.string(), ok.error());
  }
}

}  // namespace velquor::platform::webview
