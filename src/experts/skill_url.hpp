#pragma once
// Skill package addresses: parsed as absolute URLs the way web browsers parse them (the
// WHATWG URL Standard, for the special schemes), checked, and fetched in the serialised
// form of the parsed URL, so what is fetched is exactly what was checked.
#include <cstdint>
#include "utils/result.hpp"
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::experts {

struct ParsedUrl {
  std::string scheme;
  bool special = false;
  std::string username;
  std::string password;
  std::string host;  // serialised ("[::1]" for IPv6); empty for none
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;  // segments in encoded form; empty for an opaque path
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  std::string href;  // the serialised URL (special schemes only)
};

// Nothing when the text is no absolute URL.
std::optional<ParsedUrl> parse_url(std::string_view input);

// The address to fetch, or "Invalid skill URL" / "Unsafe skill URL".
Result<std::string> check_skill_url(std::string_view url);

// The last path segment in encoded form without a final ".zip"; nothing when that leaves
// nothing or the URL has no path segments.
std::optional<std::string> skill_package_name_from_url(std::string_view url);

}  // namespace velquor::experts
