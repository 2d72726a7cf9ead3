/*
 * Cuts the YAML header out of a SKILL.md text and reads string fields from it. The slice that
 * front_matter returns is a view into the caller's text, so that text has to outlive it, and the
 * search looks for "\n" alone, which is why normalize_line_ends has to run first on text with
 * "\r\n". Both readers of the slice parse it again through load, which turns yaml-cpp exceptions
 * into error results. Both let is_yaml_string decide what counts as text, but front_matter_name
 * passes over a name of another type where read_metadata refuses it.
 */
#include "expert_skills/front_matter.hpp"

#include <regex>
#include <set>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "utils/result.hpp"
#include "velquor_config/config_text.hpp"

namespace velquor::expert_skills {
namespace {

constexpr std::string_view kMissingFrontMatter = "Missing skill frontmatter";

// Accepts the short and the full spelling of a core tag: for "str" both "!!str" and
// "tag:yaml.org,2002:str" match.
bool is_core_tag(const std::string& tag, std::string_view short_name) {
  return tag == fmt::format("!!{}", short_name) || tag == fmt::format("tag:yaml.org,2002:{}", short_name);
}

// A plain scalar that the YAML 1.2 core schema reads as null, a boolean or a number.
bool resolves_to_non_string(const std::string& s) {
  static const std::regex pattern(
      "~|null|Null|NULL|"
      "true|True|TRUE|false|False|FALSE|"
      "[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+|0b[01]+|"
      "[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?|"
      "[-+]?\\.(inf|Inf|INF)|\\.nan|\\.NaN|\\.NAN",
      std::regex::ECMAScript | std::regex::optimize);
  // An empty plain scalar is null in YAML. The match has to cover the whole text, so "1.5" is a
  // number while "1.5.2" stays a string.
  return s.empty() || std::regex_match(s, pattern);
}

// Whether a node is a YAML string, looking through tags: quoted scalars and scalars tagged
// as strings are strings; plain ones (or ones with another tag) unless the core schema
// resolves them to null, a boolean or a number.
bool is_yaml_string(const YAML::Node& node) {
  if (!node.IsScalar()) return false;
  const std::string& tag = node.Tag();
  // yaml-cpp gives quoted scalars the tag "!", so a quoted "123" is a string here, while a plain
  // 123 goes on to the pattern below.
  if (tag == "!" || is_core_tag(tag, "str")) return true;
  if (is_core_tag(tag, "int") || is_core_tag(tag, "float") || is_core_tag(tag, "bool") || is_core_tag(tag, "null")) {
    return false;
  }
  return !resolves_to_non_string(node.Scalar());
}

std::string describe(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Null:
      return "unit value";
    case YAML::NodeType::Sequence:
      return "sequence";
    case YAML::NodeType::Map:
      return "map";
    case YAML::NodeType::Scalar: {
      const std::string& s = node.Scalar();
      // Booleans have to be picked out first, because resolves_to_non_string matches them too and
      // would have them described as numbers.
      if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
        return fmt::format("boolean `{}`", s);
      }
      if (resolves_to_non_string(s)) return fmt::format("number `{}`", s);
      return fmt::format("string \"{}\"", s);
    }
    default:
      return "value";
  }
}

Result<YAML::Node> load(std::string_view front) {
  try {
    // Empty text loads as a null node and not as an error, so the callers still have to check for
    // a map.
    return YAML::Load(std::string(front));
  } catch (const YAML::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound check keeps a "\r" at the very end of the text, and a "\r" before any other
    // character stays as well.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

Result<std::string_view> front_matter(std::string_view text) {
  if (!text.starts_with("---\n")) return std::unexpected(std::string(kMissingFrontMatter));
  const std::string_view rest = text.substr(4);
  // For "---\nname: a\n---\n" the rest starts at offset 4, the closing marker is found at 7 and
  // the result is "name: a".
  const auto end = rest.find("\n---");
  if (end == std::string_view::npos) return std::unexpected(std::string(kMissingFrontMatter));
  // The limit counts only the text between the markers; exactly 16384 bytes still pass.
  if (end > kMaxFrontMatterBytes) return std::unexpected(std::string("Skill frontmatter too large"));
  return rest.substr(0, end);
}

Result<std::optional<std::string>> front_matter_name(std::string_view front) {
  auto root = TRY(load(front));
  if (!root.IsMap()) return std::optional<std::string>{};
  std::set<std::string> seen;
  std::optional<std::string> name;
  for (const auto& item : root) {
    if (!item.first.IsScalar()) continue;
    const std::string key = item.first.Scalar();
    // A repeat of any scalar key is an error here, not only a repeat of "name".
    if (!seen.insert(key).second) return std::unexpected(fmt::format("duplicate entry with key \"{}\"", key));
    if (key == "name" && is_yaml_string(item.second)) name = item.second.Scalar();
  }
  return name;
}

Result<Metadata> read_metadata(std::string_view front) {
  auto root = TRY(load(front));
  if (!root.IsMap()) return std::unexpected(fmt::format("invalid type: {}, expected struct Metadata", describe(root)));
  std::optional<std::string> name;
  std::optional<std::string> description;
  for (const auto& item : root) {
    if (!item.first.IsScalar()) continue;
    const std::string key = item.first.Scalar();
    std::optional<std::string>* slot = key == "name" ? &name : key == "description" ? &description : nullptr;
    // Keys other than the two wanted ones are skipped unseen, so a repeat of them is no error,
    // unlike in front_matter_name.
    if (slot == nullptr) continue;
    // A slot is filled only after its value passed the type check, so a filled slot means that the
    // key came before.
    if (slot->has_value()) return std::unexpected(fmt::format("duplicate field `{}`", key));
    if (!is_yaml_string(item.second)) {
      return std::unexpected(fmt::format("{}: invalid type: {}, expected a string", key, describe(item.second)));
    }
    *slot = item.second.Scalar();
  }
  if (!name) return std::unexpected(std::string("missing field `name`"));
  if (!description) return std::unexpected(std::string("missing field `description`"));
  return Metadata{std::move(*name), std::move(*description)};
}

// Both share the decoder and the white-space set of the config text helpers.
bool is_valid_utf8(std::string_view text) { return velquor_config::is_valid_utf8(text); }

bool is_blank(std::string_view text) { return velquor_config::trim_start(text).empty(); }

}  // namespace velquor::expert_skills
