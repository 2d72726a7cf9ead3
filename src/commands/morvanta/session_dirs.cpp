/*
 * Creates, names and recognises the directories that sessions work in. A new directory is claimed
 * by a numbered mkdir under the managed root or a workspace, a marker file ties a directory to a
 * session id, and a hash of a key yields a stable fallback name. SessionRootCheck decides whether
 * paths lie under the managed root, resolving parents recursively and remembering the results. The
 * two allocators do not write the marker; that is left to their caller.
 */
#include "commands/morvanta/session_dirs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <utility>

#include "commands/morvanta/common.hpp"
#include "utils/utf8.hpp"
#include "utils/json/compact_writer.hpp"
#include "utils/json/strict_reader.hpp"
#include "utils/log.hpp"

namespace velquor::commands::morvanta {
namespace {

// Empty text is refused, so a name with a missing number does not pass. "1f" passes with `hex` set
// and fails without it; "1F" fails both ways.
bool all_digits(std::string_view text, bool hex = false) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = hex && c >= 'a' && c <= 'f';
    if (!digit && !letter) return false;
  }
  return true;
}

// `b` must stay within 1 to 63, since shifting a 64-bit value by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The four words of a running SipHash. Directory names on disk depend on the result, so changing a
// constant, a rotation or the order of steps would make existing legacy directories unreachable by
// their key.
struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull, v2 = 0x6c7967656e657261ull,
                v3 = 0x7465646279746573ull;
  // The steps are order-dependent: later ones read words that earlier ones have just changed.
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  // Mixes in one 8-byte word with a single round, the "1" of SipHash-1-3.
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// A path's parent and its last name, when that name is a plain one (not empty, "." or "..");
// a plain absolute path is split as text.
std::optional<std::pair<std::string, std::string>> parent_and_plain_name(const std::string& path) {
  if (is_plain_absolute_path(path)) {
    // "/data/a" gives "/data" and "a"; for "/data" the slash is at 0, and the parent must be "/"
    // rather than an empty text.
    const std::size_t slash = path.rfind('/');
    return std::pair{slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
  }
  const fs::path given(path);
  const fs::path name = given.filename();
  // "." and ".." name no entry of the parent, so joining them to a resolved parent would not give
  // a canonical path.
  if (!given.has_parent_path() || name.empty() || name == "." || name == "..") return std::nullopt;
  return std::pair{given.parent_path().native(), name.native()};
}

}  // namespace

std::string session_marker_text(std::string_view session_id) {
  json::CompactWriter out;
  out.begin_object();
  out.key("schemaVersion");
  out.u64(1);
  out.key("sessionId");
  out.string(session_id);
  out.end_object();
  return out.text();
}

Result<void> write_session_marker(const fs::path& directory, std::string_view session_id) {
  const fs::path path = directory / kMarkerFileName;
  const std::string text = session_marker_text(session_id);
  // O_NOFOLLOW makes the open fail when the marker name is a symbolic link, so the target of that
  // link is not truncated.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::string_view rest = text;
  // write may take fewer bytes than asked, so the loop drops what was taken and goes on with the
  // rest. A failure midway leaves a cut-off object, which marker_proves_ownership then refuses as
  // invalid JSON.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return std::unexpected(errno_text(error));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {};
}

bool marker_present(const fs::path& directory) {
  struct stat info {};
  return ::lstat((directory / kMarkerFileName).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool marker_proves_ownership(const fs::path& directory, std::string_view session_id) {
  if (!marker_present(directory)) return false;
  // The entry may change after the check above, so the type and size are checked again on the open
  // descriptor. O_NONBLOCK keeps the open from hanging should the entry have become a FIFO.
  const int fd = ::open((directory / kMarkerFileName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  std::string text;
  bool ok =
      ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= kMaxMarkerBytes;
  if (ok) {
    // One byte more than the limit, so a single read can already show that the file is too long.
    char buffer[kMaxMarkerBytes + 1];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.size() > kMaxMarkerBytes) {
        ok = false;  // it grew since the size was read
        break;
      }
    }
  }
  ::close(fd);
  if (!ok) return false;
  auto value = json::parse_strict(text);
  if (!value || !value->is_object()) return false;
  auto id = value->find("sessionId");
  return id != value->end() && id->is_string() && id->get_ref<const std::string&>() == session_id;
}

bool is_session_directory_name(std::string_view name) {
  constexpr std::string_view prefix = "session-";
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  // Splits at the first dash: "session-1700-3" gives "1700" and "3", while "session-1-2-3" fails
  // because "2-3" is not all digits.
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return false;
  return all_digits(name.substr(0, dash)) && all_digits(name.substr(dash + 1));
}

bool is_legacy_directory_name(std::string_view name) {
  constexpr std::string_view prefix = "legacy-session-";
  return name.starts_with(prefix) && all_digits(name.substr(prefix.size()), true);
}

// The root is resolved here once; when that fails, its text as given is what paths are compared
// with.
SessionRootCheck::SessionRootCheck(const fs::path& session_root, KnownEntry known) : known_(std::move(known)) {
  std::error_code ec;
  auto canonical = fs::canonical(session_root, ec);
  root_ = ec ? session_root.native() : canonical.native();
}

// The caller's knowledge wins over the file system; lstat is asked only when there is none. A
// missing entry and a link both count as not plain.
bool SessionRootCheck::plain_entry(const std::string& path) const {
  if (known_) {
    if (auto known = known_(path)) return *known;
  }
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode);
}

// Recurses towards the root, so "/r/a" and "/r/b" share the lookup of "/r". Failures are
// remembered too. The returned reference outlives later calls, because inserting into an
// unordered_map does not move its elements and nothing here erases them.
const std::optional<std::string>& SessionRootCheck::canonical(const std::string& path) const {
  auto it = resolved_.find(path);
  if (it != resolved_.end()) return it->second;
  std::optional<std::string> answer;
  // A plain last name that is no link resolves within its resolved parent: the many
  // folders of one parent cost one lookup each once the parent is known.
  if (auto split = parent_and_plain_name(path); split && plain_entry(path)) {
    // A parent of "/" is replaced by an empty text to avoid a doubled slash; an unresolved parent
    // leaves the answer empty.
    if (const auto& parent = canonical(split->first)) answer = (*parent == "/" ? "" : *parent) + "/" + split->second;
  } else {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (!ec) answer = resolved.native();
  }
  return resolved_.insert_or_assign(path, std::move(answer)).first->second;
}

bool SessionRootCheck::holds(const std::string& path) const {
  const auto& resolved = canonical(path);
  // With root "/r", a missing "/r/gone" is held by its text alone, but "/r/../x" is refused, as
  // its text starts with the root while it leads outside.
  if (!resolved) return !has_parent_component(path) && path_text_starts_with(path, root_);
  return path_text_starts_with(*resolved, root_);
}

bool is_under_session_root(const fs::path& path, const fs::path& session_root) {
  return SessionRootCheck(session_root).holds(path.native());
}

bool looks_like_session_directory(const fs::path& path) {
  if (marker_present(path)) return true;
  fs::path name = path.filename();
  if (name.empty()) name = path.parent_path().filename();  // a trailing separator
  const std::string& text = name.native();
  if (!velquor::utils::utf8::validate(text).valid) return false;
  return is_session_directory_name(text);
}

// Equal keys give equal hashes across runs, which lets a session find its legacy directory again
// without a stored mapping.
std::uint64_t legacy_key_hash(std::string_view key) {
  std::string bytes(key);
  bytes.push_back(static_cast<char>(0xFF));
  SipState s;  // both keys are zero
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    // Loads the bytes as little-endian whatever the machine: the byte at `i` ends up lowest.
    for (int k = 7; k >= 0; --k) m = (m << 8) | static_cast<unsigned char>(bytes[i + k]);
    s.compress(m);
  }
  // The last word carries the length modulo 256 in its top byte and the leftover bytes below it. A
  // 10-byte key becomes 11 bytes with the 0xFF: 8 go through the loop, 3 land here beside the
  // length 11.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xFF) << 56;
  for (std::size_t i = whole; i < bytes.size(); ++i) {
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i - whole));
  }
  s.compress(last);
  // Finalization: the 0xFF sets it apart from a data word, and the three rounds are the "3" of
  // SipHash-1-3.
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string legacy_directory_name(std::string_view key) {
  return fmt::format("legacy-session-{:x}", legacy_key_hash(key));
}

Result<std::string> legacy_session_directory(const fs::path& session_root, std::string_view key) {
  std::error_code ec;
  fs::create_directories(session_root, ec);
  if (ec) return std::unexpected(fmt::format("Failed to create session directory root: {}", io_error_text(ec)));
  const fs::path directory = session_root / legacy_directory_name(key);
  // An existing directory is no error here, so repeated calls for a key return the same path.
  fs::create_directories(directory, ec);
  if (ec) return std::unexpected(fmt::format("Failed to create legacy session directory: {}", io_error_text(ec)));
  return path_text(directory);
}

std::string check_workspace_access(const fs::path& workspace, int error) {
  if (error == ENOENT || error == ENOTDIR) return kWorkspaceMissing;
  if (error == EACCES || error == EPERM) return kWorkspacePermissionDenied;
  log::warn(kTarget, "[morvanta-command] new-session:workspace-inaccessible path={} error={}", path_text(workspace),
            errno_text(error));
  return kWorkspaceUnavailable;
}

Result<fs::path> allocate_managed_session_directory(const fs::path& session_root, std::uint64_t millis) {
  std::error_code ec;
  fs::create_directories(session_root, ec);
  if (ec) return std::unexpected(fmt::format("Failed to create session directory root: {}", io_error_text(ec)));
  // Tries suffixes 0 to 99 for one timestamp, moving on when a name is taken.
  for (int n = 0; n < kSessionDirectoryAttempts; ++n) {
    const fs::path candidate = session_root / fmt::format("session-{}-{}", millis, n);
    struct stat info {};
    // stat follows links, so a dangling link looks free here; mkdir then reports EEXIST and the
    // next number is tried.
    if (::stat(candidate.c_str(), &info) == 0) continue;
    // One level: a directory that appeared meanwhile is taken as occupied, never shared.
    if (::mkdir(candidate.c_str(), 0755) == 0) return candidate;
    if (errno == EEXIST) continue;
    return std::unexpected(fmt::format("Failed to create session directory: {}", errno_text(errno)));
  }
  return std::unexpected(std::string("Failed to allocate a unique session directory"));
}

Result<fs::path> allocate_workspace_session_directory(const fs::path& workspace, std::uint64_t millis) {
  struct stat info {};
  if (::stat(workspace.c_str(), &info) != 0) return std::unexpected(check_workspace_access(workspace, errno));
  // A path that exists but is no directory gets the same code as an absent one.
  if (!S_ISDIR(info.st_mode)) return std::unexpected(std::string(kWorkspaceMissing));
  // Opened just to test read permission, which stat on the folder does not need.
  DIR* listing = ::opendir(workspace.c_str());
  if (listing == nullptr) return std::unexpected(check_workspace_access(workspace, errno));
  ::closedir(listing);
  for (int n = 0; n < kSessionDirectoryAttempts; ++n) {
    const fs::path candidate = workspace / fmt::format("session-{}-{}", millis, n);
    if (::stat(candidate.c_str(), &info) == 0) continue;
    if (::mkdir(candidate.c_str(), 0755) == 0) return candidate;
    // Kept before logging, which may change errno, so the returned code matches the mkdir failure.
    const int error = errno;
    log::error(kTarget, "[morvanta-command] session-directory:create-failed path={} error={}", path_text(candidate),
               errno_text(error));
    return std::unexpected(check_workspace_access(workspace, error));
  }
  return std::unexpected(std::string("Failed to allocate a unique session directory"));
}

}  // namespace velquor::commands::morvanta
