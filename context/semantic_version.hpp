#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their precedence.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::context {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
  std::string build;                     // build metadata, without the '+'; no effect on precedence

  std::string to_string() const;
};

// Strict parse: no leading zeros in numbers or numeric pre-release identifiers, no empty
// identifiers, only [0-9A-Za-z-] in identifiers, no surrounding blanks, no "v" prefix.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Precedence: numbers, then a release above any of its pre-releases, then pre-release
// identifiers one by one (numeric ones numerically and below alphanumeric ones, which
// compare in ASCII order; more identifiers rank higher when all before are equal). Build
// metadata is ignored.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace velquor::context
