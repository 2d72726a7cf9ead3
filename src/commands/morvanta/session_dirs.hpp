#pragma once
// Session directories: `session-<ms>-<n>` under the managed root or inside a workspace
// folder the user chose, each with the ownership marker `.velquor-session.json`, and the
// shared `legacy-session-<hash>` directories under the managed root for sessions whose own
// directory cannot be found.
#include <cstdint>
#include "utils/result.hpp"
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velquor::commands::morvanta {

namespace fs = std::filesystem;

inline constexpr std::string_view kMarkerFileName = ".velquor-session.json";
inline constexpr std::uint64_t kMaxMarkerBytes = 4096;
inline constexpr int kSessionDirectoryAttempts = 100;

inline constexpr const char* kWorkspaceMissing = "workspace_directory_missing";
inline constexpr const char* kWorkspacePermissionDenied = "workspace_directory_permission_denied";
inline constexpr const char* kWorkspaceUnavailable = "workspace_directory_unavailable";

// {"schemaVersion":1,"sessionId":"<id>"}: compact, no line end.
std::string session_marker_text(std::string_view session_id);
// Creates or truncates the marker and writes it in one piece; the I/O error's text on failure.
Result<void> write_session_marker(const fs::path& directory, std::string_view session_id);
// The marker is a regular file by its own metadata (not a link, not a directory).
bool marker_present(const fs::path& directory);
// A present marker of at most 4,096 bytes holding a JSON object whose "sessionId" is a
// string equal to `session_id`, byte for byte.
bool marker_proves_ownership(const fs::path& directory, std::string_view session_id);

// "session-" digits "-" digits, nothing else.
bool is_session_directory_name(std::string_view name);
// "legacy-session-" and lower-case hexadecimal digits.
bool is_legacy_directory_name(std::string_view name);

// The path (canonical when it resolves) lies inside, or is, the managed root (canonical
// when it resolves), component by component. A path that does not resolve and names a
// ".." component is never under the root.
bool is_under_session_root(const fs::path& path, const fs::path& session_root);

// The same check with the managed root resolved once, for many paths in a row.
// It remembers each path it resolved: one instance serves one pass over a listing (on one
// thread), where the same folders come up again and again.
class SessionRootCheck {
 public:
  // What the caller already knows of a path: whether it is present and not a link; none
  // when it does not know.
  using KnownEntry = std::function<std::optional<bool>(const std::string& path)>;

  explicit SessionRootCheck(const fs::path& session_root, KnownEntry known = {});
  bool holds(const std::string& path) const;
  // The canonical form of the path; nothing when it does not resolve. Remembered.
  const std::optional<std::string>& canonical(const std::string& path) const;

 private:
  bool plain_entry(const std::string& path) const;

  std::string root_;
  KnownEntry known_;
  mutable std::unordered_map<std::string, std::optional<std::string>> resolved_;
};
// A present marker, or a last component that is a session directory name.
bool looks_like_session_directory(const fs::path& path);

// SipHash-1-3 with both keys zero over the key's bytes and one byte 0xFF.
std::uint64_t legacy_key_hash(std::string_view key);
// "legacy-session-<hash in lower-case hex without leading zeros>".
std::string legacy_directory_name(std::string_view key);
// Creates the managed root and the key's legacy directory when missing; the directory as text.
Result<std::string> legacy_session_directory(const fs::path& session_root, std::string_view key);

// The workspace code for an error met on the workspace folder (logged first when it is
// neither "missing" nor "permission denied").
std::string check_workspace_access(const fs::path& workspace, int error);

// `session-<ms>-<n>` directly inside the managed root (created with the root).
Result<fs::path> allocate_managed_session_directory(const fs::path& session_root, std::uint64_t millis);
// `session-<ms>-<n>` directly inside the workspace folder, which must exist and be readable.
Result<fs::path> allocate_workspace_session_directory(const fs::path& workspace, std::uint64_t millis);

}  // namespace velquor::commands::morvanta
