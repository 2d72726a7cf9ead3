/*
 * Decides whether an absolute path or a URL falls under a scope pattern. Both checks end alike:
 * pattern and subject are cut at '/', the pattern parts become Tokens, and tokens_match() walks
 * the two lists together. path_matches() first puts a leading variable in as Literal tokens, while
 * url_matches() settles scheme, host and port beforehand and uses tokens just for the path. Tokens
 * and parts are views, so the strings they were cut from must outlive the match. path_matches()
 * does not normalise its subject; it expects the form that normalise_absolute_path() returns.
 */
#include "context/scope_match.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

namespace velquor::context {
namespace {

// Plain ASCII arithmetic, independent of the C locale; bytes above 0x7f pass through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Empty parts are dropped, so "/a//b/" gives "a" and "b", and "/" gives no parts. That is why
// leading, trailing and doubled slashes make no difference to a match. The parts point into the
// caller's buffer.
std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// One component of a pattern: "**", a glob within one component, or literal text (from a
// variable) that is compared as it is.
struct Token {
  // Literal keeps a variable's value from acting as a pattern: a home folder named "a*b" matches
  // that name and not "axb".
  enum Kind { AnyComponents, Glob, Literal } kind;
  std::string_view text;
};

// "*" and "?" within one component; everything else literal.
bool component_matches(std::string_view glob, std::string_view name) {
  std::size_t g = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    // The star is tested before the literal comparison; otherwise a '*' in the name itself would
    // use up the pattern's star as an ordinary character.
    if (g < glob.size() && glob[g] == '*') {
      star = g++;
      resume = n;
      continue;
    }
    if (g < glob.size() && (glob[g] == '?' || glob[g] == name[n])) {
      ++g;
      ++n;
      continue;
    }
    if (star != std::string_view::npos) {
      g = star + 1;
      n = ++resume;
      continue;
    }
    return false;
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

bool tokens_match(const std::vector<Token>& tokens, std::size_t t, const std::vector<std::string_view>& parts,
                  std::size_t p) {
  while (t < tokens.size()) {
    const Token& token = tokens[t];
    if (token.kind == Token::AnyComponents) {
      // Collapse repeated "**" and try every split.
      while (t + 1 < tokens.size() && tokens[t + 1].kind == Token::AnyComponents) ++t;
      if (t + 1 == tokens.size()) return true;
      for (std::size_t skip = p; skip <= parts.size(); ++skip)
        if (tokens_match(tokens, t + 1, parts, skip)) return true;
      return false;
    }
    if (p >= parts.size()) return false;
    const bool ok = token.kind == Token::Literal ? token.text == parts[p] : component_matches(token.text, parts[p]);
    if (!ok) return false;
    ++t;
    ++p;
  }
  // Parts left over mean the pattern named just a parent: "/a" does not match "/a/b".
  return p == parts.size();
}

void add_glob_tokens(std::vector<Token>& tokens, std::string_view pattern) {
  // Only a part that is exactly "**" spans components; in "a**" the stars stay within their one
  // component.
  for (auto part : split_components(pattern))
    tokens.push_back({part == "**" ? Token::AnyComponents : Token::Glob, part});
}

// With -1 for other schemes, a pattern and a URL that both leave the port out still compare equal
// in url_matches().
int default_port(std::string_view scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return -1;
}

bool is_scheme_char(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme before the first ':', none when the text does not begin with one.
std::optional<std::size_t> scheme_end(std::string_view text) {
  // The scan stops at the first character a scheme cannot hold, so a colon later in the text, as
  // in "a/b:c", is not taken for the end of a scheme.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ':') return i == 0 ? std::nullopt : std::optional<std::size_t>(i);
    if (!is_scheme_char(text[i], i == 0)) return std::nullopt;
  }
  return std::nullopt;
}

// libcurl allocates the returned string, so it is copied and then released with curl_free(). A
// part that is absent and a part that cannot be read both come back as "", and callers cannot tell
// them apart.
std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

// Host pattern: exact, or "*.<domain>" for proper subdomains of the domain.
bool host_matches(std::string_view pattern, std::string_view host) {
  if (pattern.starts_with("*.")) {
    // The dot stays in the suffix, so "*.example.com" accepts "api.example.com" and
    // "a.b.example.com" but not "notexample.com". The length test also turns away a host that is
    // nothing but the suffix.
    const std::string_view domain = pattern.substr(1);  // ".<domain>"
    return host.size() > domain.size() && host.ends_with(domain);
  }
  return pattern == host;
}

}  // namespace

std::expected<std::string, std::string> normalise_absolute_path(std::string_view path) {
  if (path.empty()) return std::unexpected(std::string("path is empty"));
  // real_path() hands its path on as a C string, which would end at an embedded NUL and so name a
  // different file from the one checked.
  if (path.find('\0') != std::string_view::npos) return std::unexpected(std::string("path contains a NUL byte"));
  if (path.front() != '/') return std::unexpected(fmt::format("path is not absolute: {}", path));
  std::string out;
  for (auto part : split_components(path)) {
    if (part == ".") continue;
    // Refused, not folded: if "link" is a symbolic link, "/a/link/.." need not be "/a", and text
    // alone cannot tell.
    if (part == "..") return std::unexpected(fmt::format("path contains a parent reference: {}", path));
    out.push_back('/');
    out.append(part);
  }
  // Paths such as "/" and "/./" leave no parts and would otherwise come out empty.
  if (out.empty()) out = "/";
  return out;
}

std::expected<std::string, std::string> real_path(const std::string& path) {
  // Given a null buffer, realpath() allocates the result with malloc, hence std::free as the
  // deleter.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(fmt::format("cannot resolve {}: {}", path, std::strerror(errno)));
  return std::string(resolved.get());
}

bool path_matches(std::string_view pattern, std::string_view normalised_path, const PathVariables& variables) {
  std::vector<Token> tokens;
  std::string variable_value;
  if (pattern.starts_with("$")) {
    const std::size_t slash = pattern.find('/');
    const std::string_view name =
        pattern.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    // An empty std::function would throw when called, so it is tested first; a missing resolver
    // then counts as an unknown variable and the pattern matches nothing.
    auto value = variables ? variables(name) : std::nullopt;
    if (!value) return false;
    auto normalised = normalise_absolute_path(*value);
    if (!normalised) return false;
    variable_value = std::move(*normalised);
    for (auto part : split_components(variable_value)) tokens.push_back({Token::Literal, part});
    if (slash != std::string_view::npos) add_glob_tokens(tokens, pattern.substr(slash));
  } else {
    add_glob_tokens(tokens, pattern);
  }
  return tokens_match(tokens, 0, split_components(normalised_path), 0);
}

std::optional<ParsedUrl> parse_url(std::string_view text) {
  const auto end = scheme_end(text);
  if (!end) return std::nullopt;
  // Refuses blanks and control characters before libcurl sees the text, including a NUL that would
  // cut the C string short. The cast matters where char is signed: bytes above 0x7f would be
  // negative and count as control characters.
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  ParsedUrl out;
  out.scheme = lower(text.substr(0, *end));
  // Without "//", as in "mailto:a@b", only the scheme is filled in; host and path stay empty and
  // the port stays -1.
  if (text.substr(*end + 1).starts_with("//")) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url ||
        curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
      return std::nullopt;
    out.host = lower(url_part(url.get(), CURLUPART_HOST));
    if (out.host.empty()) return std::nullopt;
    const std::string port = url_part(url.get(), CURLUPART_PORT);
    out.port = port.empty() ? default_port(out.scheme) : std::atoi(port.c_str());
    out.path = url_part(url.get(), CURLUPART_PATH);
    if (out.path.empty()) out.path = "/";
    out.has_authority = true;
  }
  return out;
}

bool url_matches(std::string_view pattern, std::string_view url) {
  const auto parsed = parse_url(url);
  if (!parsed) return false;
  const auto end = scheme_end(pattern);
  if (!end) return false;
  const std::string scheme = lower(pattern.substr(0, *end));
  if (scheme != parsed->scheme) return false;
  std::string_view rest = pattern.substr(*end + 1);
  if (rest == "*" || rest == "//*") return rest == "*" || parsed->has_authority;
  if (!rest.starts_with("//") || !parsed->has_authority) return false;
  rest.remove_prefix(2);
  const std::size_t path_start = rest.find('/');
  std::string_view authority = rest.substr(0, path_start);
  const std::string_view path_glob = path_start == std::string_view::npos ? "/" : rest.substr(path_start);
  int port = default_port(scheme);
  // The last colon starts a port unless the authority ends in ']': "[::1]" is a bare IPv6 host,
  // while "[::1]:8080" splits into host and port.
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos && authority.back() != ']') {
    port = std::atoi(std::string(authority.substr(colon + 1)).c_str());
    authority = authority.substr(0, colon);
  }
  if (!host_matches(lower(authority), parsed->host) || port != parsed->port) return false;
  std::vector<Token> tokens;
  add_glob_tokens(tokens, path_glob);
  // The query and fragment are not part of the parsed path, so they have no influence on the
  // match. Percent-encoding is kept, so "%2F" does not separate components.
  return tokens_match(tokens, 0, split_components(parsed->path), 0);
}

}  // namespace velquor::context
