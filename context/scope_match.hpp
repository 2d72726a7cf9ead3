#pragma once
// Matching of the permission scopes: path globs over absolute, normalised paths and URL
// patterns over parsed URLs. Nothing here looks at the disk except real_path().
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velquor::context {

// Values of the path variables a pattern may begin with ($APPDATA, $APPCACHE, $HOME, given
// without the "$"). None when the folder is unknown: a pattern that needs it matches nothing.
using PathVariables = std::function<std::optional<std::string>(std::string_view name)>;

// The absolute path with "//" and "." components removed and no trailing "/". Refused:
// relative paths, empty paths, NUL bytes and any ".." component (it is never resolved).
std::expected<std::string, std::string> normalise_absolute_path(std::string_view path);

// The path with every link resolved (realpath); the path must exist.
std::expected<std::string, std::string> real_path(const std::string& path);

// A glob over a normalised absolute path, compared component by component: "**" matches any
// number of whole components (none too), "*" any run of characters within one component,
// "?" one character; every other character is literal and compared case-sensitively. A
// leading "/" of the pattern is optional (patterns are always absolute). A leading
// "$NAME" is replaced by the variable's value, taken literally (no glob characters).
// Wildcards match names that begin with a dot.
bool path_matches(std::string_view pattern, std::string_view normalised_path, const PathVariables& variables);

// The parts of a URL after parsing; none when the text is not a URL.
struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case; empty for URLs without authority (mailto:, tel:)
  int port = -1;       // explicit or the scheme's default; -1 without authority
  std::string path;    // as sent (still percent-encoded), "/" at least for URLs with a host
  bool has_authority = false;
};
std::optional<ParsedUrl> parse_url(std::string_view url);

// A URL pattern against a URL. Forms:
//   "<scheme>:*"                 any URL of that scheme ("mailto:*", "http://*" too)
//   "<scheme>://<host>[:port]<path glob>"  host exact or "*.<domain>" (a proper subdomain),
//                                port explicit or the scheme's default, path glob as for
//                                paths ("/**" is every path)
// The URL is parsed first; user information never counts as the host.
bool url_matches(std::string_view pattern, std::string_view url);

}  // namespace velquor::context
