/*
 * Judges names and relative paths by their bytes alone, with no locale and no file system access.
 * The small ASCII tests at the top serve both the slug check and the Windows device name check.
 * The path check works in two passes: it splits the path and refuses unsafe shapes first, then
 * tests portability while joining the kept components again, so the error text tells which pass
 * refused.
 */
#include "expert_skills/names.hpp"

#include <vector>

namespace velquor::expert_skills {
namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// Device names that no Windows file may carry, whatever follows the first dot.
bool is_reserved_stem(std::string_view component) {
  // Without a dot, find() gives npos and substr() keeps the whole component. For "con.txt" the
  // stem is "con", raised to "CON" below and refused.
  std::string stem(component.substr(0, component.find('.')));
  for (auto& c : stem) c = ascii_upper(c);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  // COM1 to COM9 and LPT1 to LPT9 match; COM0 has the wrong digit and COM10 the wrong length.
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (is_upper(c)) c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_valid_slug(std::string_view text, bool loose) {
  if (text.empty() || text.size() > 64) return false;
  const char first = text.front();
  if (!is_lower(first) && !is_upper(first) && !is_digit(first)) return false;
  for (const char c : text) {
    if (is_lower(c) || is_digit(c) || c == '-') continue;
    if (loose && (is_upper(c) || c == '.' || c == '_')) continue;
    return false;
  }
  return true;
}

Result<std::string> validate_archive_path(std::string_view path) {
  const auto unsafe = [] { return std::unexpected(std::string(kUnsafeArchivePath)); };
  if (path.empty() || path.size() > 512) return unsafe();
  // The length 3 is given because the set holds a NUL, where a plain literal would end.
  if (path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return unsafe();
  if (path.front() == '/') return unsafe();  // a root

  std::vector<std::string_view> components;
  std::size_t start = 0;
  bool first = true;
  // For "a/" the last round starts at 2, the size, and yields an empty part, which is skipped.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (part == "..") return unsafe();
    if (part == ".") {
      if (first) return unsafe();  // a leading "." component
      continue;
    }
    first = false;
    components.push_back(part);
  }
  if (components.empty()) return unsafe();

  std::string normal;
  for (const auto part : components) {
    if (part.back() == '.' || part.back() == ' ') return std::unexpected(std::string(kNonportableArchivePath));
    if (is_reserved_stem(part)) return std::unexpected(std::string(kNonportableArchivePath));
    if (!normal.empty()) normal += '/';
    normal += part;
  }
  return normal;
}

}  // namespace velquor::expert_skills
