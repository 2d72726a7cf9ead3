#pragma once
// Which local files the page may load through the asset scheme (asset_protocol.hpp).
//
// A file is served when its canonical path (every link resolved) matches one of the allow
// patterns and none of the deny patterns, or lies at or below a path added at run time
// (a file or folder the user picked in a dialog or dropped on the window). Requests naming
// a ".." component are refused before anything is resolved, and only regular files are
// opened. Thread-safe: requests are checked on worker threads while the dialog adds paths
// on the main thread.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"
#include "context/scope_match.hpp"

namespace velquor::platform::webview {

enum class AssetRefusal {
  BadPath,     // not absolute, a NUL byte, or a ".." component
  Missing,     // nothing exists there (or a link leads nowhere)
  OutOfScope,  // the canonical path is outside the scope
  NotRegular,  // a folder, FIFO, device or socket
  Unreadable,  // exists and is in scope, but cannot be opened
};

std::string_view describe(AssetRefusal refusal);

// An opened regular file; the caller owns `fd`.
struct OpenedAsset {
  int fd = -1;
  std::uint64_t size = 0;
  std::string canonical_path;
};

class AssetScope {
 public:
  AssetScope() = default;
  // Patterns are path globs (context/scope_match.hpp); "$APPCACHE" and the other folder
  // variables come from `variables`, with their links resolved.
  AssetScope(std::vector<std::string> allow, std::vector<std::string> deny, context::PathVariables variables);

  // Replaces the patterns (start-up; added paths stay).
  void configure(std::vector<std::string> allow, std::vector<std::string> deny, context::PathVariables variables);

  // Admits a picked or dropped file or folder (a folder with everything below it) for the
  // rest of the run. Relative paths and paths with ".." are refused.
  Result<void> allow_path(const std::filesystem::path& path);

  // Checks `path` (absolute, already percent-decoded) and opens it for reading.
  Result<OpenedAsset, AssetRefusal> open(std::string_view path) const;

  // True when the canonical path is inside the scope (no check of the file's type).
  bool admits(std::string_view canonical_path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> allow_;
  std::vector<std::string> deny_;
  context::PathVariables variables_;
  std::vector<std::string> added_;  // canonical paths
};

// The program's one scope, served by the page's web context. Start-up configures it from
// the product configuration; the dialog and the window's drop handling widen it.
AssetScope& runtime_asset_scope();

// Adds a picked or dropped path to the program's scope; a failure is logged, not thrown.
void allow_asset_path(const std::filesystem::path& path);

}  // namespace velquor::platform::webview
