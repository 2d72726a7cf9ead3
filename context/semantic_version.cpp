/*
 * Turns version text into a SemanticVersion and ranks two such values. The parser works from the
 * end of the text: it takes off the build metadata, then the pre-release, and splits what remains
 * into three numbers, returning a message at the first part that breaks a rule.
 * compare_precedence() depends on the parser's ban on leading zeros, because it compares numeric
 * identifiers by length first. A SemanticVersion filled in by hand must keep that rule to be
 * ranked correctly.
 */
#include "context/semantic_version.hpp"

#include <charconv>

namespace velquor::context {
namespace {

bool is_digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view s, std::string_view what) {
  if (!is_digits(s)) return std::unexpected("invalid " + std::string(what) + " version number");
  // "0" itself passes; "01" does not.
  if (s.size() > 1 && s[0] == '0') return std::unexpected(std::string(what) + " version number has a leading zero");
  std::uint64_t value = 0;
  // The text is known to be digits by now, so the failure left is overflow: 18446744073709551615
  // still fits in 64 bits, one more does not.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size())
    return std::unexpected(std::string(what) + " version number is too large");
  return value;
}

// Keeps empty parts, so n separators give n + 1 parts and empty text gives one empty part. The
// parser relies on this to refuse "1..2", "1.0.0-" and "1.0.0+", where the empty part fails its
// check.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) return parts;
    start = pos + 1;
  }
}

}  // namespace

std::string SemanticVersion::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre_release.size(); ++i) s += (i == 0 ? "-" : ".") + pre_release[i];
  if (!build.empty()) s += "+" + build;
  return s;
}

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::string_view core = text;
  // The build goes first because it may contain a '-': in "1.0.0+a-b" a search for the dash would
  // otherwise find one that starts no pre-release. A second '+' lands in the build and fails
  // is_identifier().
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    const std::string_view build = core.substr(plus + 1);
    for (auto id : split(build, '.'))
      if (!is_identifier(id)) return std::unexpected(std::string("invalid build metadata"));
    v.build = std::string(build);
    core = core.substr(0, plus);
  }
  // The cut is at the first dash, so later ones belong to the identifier: "1.0.0-x-y" has the
  // single identifier "x-y".
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    for (auto id : split(core.substr(dash + 1), '.')) {
      if (!is_identifier(id)) return std::unexpected(std::string("invalid pre-release identifier"));
      // Applies to identifiers made up of digits alone: "01" is refused, while "0" and "01a" are
      // accepted.
      if (is_digits(id) && id.size() > 1 && id[0] == '0')
        return std::unexpected(std::string("numeric pre-release identifier has a leading zero"));
      v.pre_release.emplace_back(id);
    }
    core = core.substr(0, dash);
  }
  const auto numbers = split(core, '.');
  if (numbers.size() != 3) return std::unexpected(std::string("expected MAJOR.MINOR.PATCH"));
  auto major = parse_number(numbers[0], "major");
  if (!major) return std::unexpected(major.error());
  auto minor = parse_number(numbers[1], "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = parse_number(numbers[2], "patch");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Equal here does not mean identical: "1.0.0+a" and "1.0.0+b" compare equal although their build
// fields differ.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // The bools compare as false < true, so an empty list, meaning a release, ranks higher: 1.0.0 is
  // above 1.0.0-rc. Two releases come out equal.
  if (a.pre_release.empty() || b.pre_release.empty())
    return a.pre_release.empty() <=> b.pre_release.empty();  // the release ranks higher
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    // Numeric identifiers are compared as text and not converted, so their length has no 64-bit
    // limit. "9" is below "10" because it is shorter, where a plain string comparison would put it
    // above.
    const bool xn = is_digits(x), yn = is_digits(y);
    if (xn && yn) {
      // No leading zeros: a longer number is a larger one.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      // Reached when just one of the two is numeric: alpha.1 ranks below alpha.beta.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // All shared identifiers were equal, so the longer list wins: alpha is below alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace velquor::context
