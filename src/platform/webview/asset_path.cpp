/*
 * Turns a request path into an asset key and picks a content type by file name. asset_key_for_path
 * decodes once, refuses what could step outside the asset tree, and maps the root to the index
 * page. Nothing here touches the disk.
 */
#include "platform/webview/asset_path.hpp"

#include <array>
#include <cctype>
#include <utility>

namespace velquor::platform::webview {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Compares whole segments: "/a/../b" matches, "/a..b" does not. The <= lets the loop visit an
// empty last segment and then stop.
bool has_dot_dot_segment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Only the text is lowered, so the suffix must be given in lower case.
bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

Result<std::string, PathRefusal> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must exist: "%4" at the end is refused, while "%41" gives 4 * 16 + 1 = 65, an
    // "A".
    if (i + 2 >= text.size()) return std::unexpected(PathRefusal::BadEncoding);
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::unexpected(PathRefusal::BadEncoding);
    out.push_back(static_cast<char>(hi * 16 + lo));
    // With the loop's own step this passes the whole escape, so decoded output is not read again:
    // "%252e" becomes "%2e".
    i += 2;
  }
  return out;
}

Result<std::string, PathRefusal> asset_key_for_path(std::string_view raw_path) {
  auto decoded = percent_decode(raw_path);
  if (!decoded) return decoded;
  std::string& path = *decoded;
  // Checked after decoding, so "%2e%2e" is caught like "..".
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos || has_dot_dot_segment(path)) {
    return std::unexpected(PathRefusal::Forbidden);
  }
  if (path.empty() || path == "/") return std::string("/index.html");
  return std::move(path);
}

std::string_view mime_type_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".woff2", "font/woff2"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".wasm", "application/wasm"},
  }};
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const auto& [extension, type] : kTypes) {
    // The strict > means a file named just ".js" gets the default type.
    if (name.size() > extension.size() && ends_with_ci(name, extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace velquor::platform::webview
