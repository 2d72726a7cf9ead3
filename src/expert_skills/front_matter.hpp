#pragma once
// The YAML front matter of a SKILL.md: the text between an opening "---" line and the
// next line that begins with "---".
//
//   front_matter(text)      the front matter of a SKILL.md (line ends already "\n")
//   front_matter_name(fm)   pass one of an inspection: the string `name`, if any
//   read_metadata(fm)       pass two: `name` and `description`, both required strings
#include "utils/result.hpp"
#include <optional>
#include <string>
#include <string_view>

namespace velquor::expert_skills {

inline constexpr std::size_t kMaxFrontMatterBytes = 16'384;

struct Metadata {
  std::string name;
  std::string description;
};

// Replaces every "\r\n" by "\n".
std::string normalize_line_ends(std::string_view text);

// "Missing skill frontmatter" or "Skill frontmatter too large" on failure.
Result<std::string_view> front_matter(std::string_view text);

// Nothing when the top level is no mapping or `name` is missing or no YAML string; the
// YAML reader's text when the front matter is no valid YAML.
Result<std::optional<std::string>> front_matter_name(std::string_view front);

Result<Metadata> read_metadata(std::string_view front);

// True when every character is Unicode white space (an empty text included).
bool is_blank(std::string_view text);

// True for well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace velquor::expert_skills
