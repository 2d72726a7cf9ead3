/*
 * Holds the clock, text, error, JSON and path helpers that the session commands share. The path
 * comparisons work on whole components: a cheap text comparison serves plain absolute paths, and
 * the rest go through std::filesystem.
 */
#include "commands/morvanta/common.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <chrono>
#include <cstring>

#include "utils/json/compact_writer.hpp"
#include "utils/text.hpp"
#include "velquor_config/config.hpp"

namespace velquor::commands::morvanta {

std::uint64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A negative count cast to an unsigned type would wrap to a huge time, so a clock before the
  // epoch gives 0.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::string path_text(const fs::path& path) { return json::replace_invalid_utf8(path.native()); }

std::string trimmed(std::string_view text) { return std::string(velquor::utils::trim_unicode(text)); }

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  return velquor::utils::trimmed_non_empty(text);
}

std::string io_error_text(const std::error_code& error) {
  return fmt::format("{} (os error {})", error.message(), error.value());
}

std::string errno_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

std::optional<std::string> string_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string msg_type(const Json& msg) { return string_member(msg, "type").value_or(""); }

std::string configured_model() {
  auto model = velquor_config::read_configured_model();
  return model ? *model : std::string(kDefaultModel);
}

bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q) {
    // "/a/b/" iterates as "/", "a", "b" and an empty part; without the skip it would not be a
    // prefix of "/a/b/c".
    if (q->empty()) continue;  // a trailing separator of the prefix
    if (p == path.end() || *p != *q) return false;
    ++p;
  }
  return true;
}

bool path_text_starts_with(std::string_view path, std::string_view prefix) {
  if (!is_plain_absolute_path(path) || !is_plain_absolute_path(prefix)) {
    return starts_with_components(fs::path(path), fs::path(prefix));
  }
  // The text must end or go on with a separator right after the prefix: "/a/b" matches "/a/b/c",
  // but not "/a/bc", where path[4] is 'c'.
  return path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

bool is_plain_absolute_path(std::string_view text) {
  if (text.size() < 2 || text.front() != '/') return false;
  std::size_t start = 1;
  for (;;) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    // For "/a/b/" the last part starts at index 5, the end of the text, and is empty, so a
    // trailing separator is refused here.
    if (part.empty() || part == "." || part == "..") return false;
    if (end == text.size()) return true;
    start = end + 1;
  }
}

bool has_parent_component(const std::string& path) {
  // A plain path has no ".." component, so the costlier split is skipped.
  if (is_plain_absolute_path(path)) return false;
  for (const auto& part : fs::path(path))
    if (part == "..") return true;
  return false;
}

}  // namespace velquor::commands::morvanta
