/*
 * Turns text into the parts of an absolute URL and one normalised form of it, and decides from
 * those parts whether the address may be fetched. parse_url works from left to right, each stage
 * taking over what the one before left in `rest`, so the stages cannot change places. The host
 * goes through parse_host, which picks IPv6, IPv4 or domain handling. check_skill_url and
 * skill_package_name_from_url each parse anew and judge the parsed parts, not the raw text. Apart
 * from one shared ICU handle, nothing is kept between calls.
 */
#include "experts/skill_url.hpp"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/format.h>

namespace velquor::experts {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Doubles as the table of special schemes other than "file": a scheme added here also becomes
// special in is_special. Expects lowercase, which parse_url sees to.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

enum class EncodeSet { fragment, query, special_query, path, userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  const auto any = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::fragment:
      return any(" \"<>`");
    case EncodeSet::query:
      return any(" \"#<>");
    case EncodeSet::special_query:
      return any(" \"#<>'");
    case EncodeSet::path:
      return any(" \"#<>?^`{}");
    case EncodeSet::userinfo:
      return any(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

// Works byte by byte, so "é" in UTF-8 becomes "%C3%A9". No set contains "%", so escapes already in
// the text stay as they are: "a%20b" does not turn into "a%2520b".
std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += ch;
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs both hex digits inside the text; anything else is copied. In "a%4" the "%"
    // is at 1, and 1 + 2 is not below the size 3, so it goes out unchanged.
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// An ASCII domain is only lowercased, even with labels that look like punycode ("xn--").
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// UTS #46 ToASCII as web browsers run it: non-transitional, without the STD3 rules, with the
// bidi and joiner rules; hyphen places, empty labels and DNS lengths are not checked.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  using Uts46 = std::unique_ptr<UIDNA, decltype(&uidna_close)>;
  // Opened once, on first use, and shared by later calls. If opening fails the handle stays null
  // and non-ASCII domains are refused.
  static const Uts46 uts46 = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return Uts46(U_SUCCESS(status) ? idna : nullptr, &uidna_close);
  }();
  constexpr std::uint32_t kNotChecked = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                        UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  constexpr std::size_t kMaxLength = 1 << 20;  // ICU counts in 32-bit lengths
  if (!uts46 || domain.size() > kMaxLength) return std::nullopt;
  // The first size is a guess; on overflow ICU reports the length it needs and the second attempt
  // uses just that. A result that fills the buffer exactly has no terminating NUL, which is a
  // warning to ICU, so U_FAILURE stays false.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const auto length = uidna_nameToASCII_UTF8(uts46.get(), domain.data(), static_cast<std::int32_t>(domain.size()),
                                               out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kNotChecked) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

// One part of an IPv4 address: decimal, 0x hexadecimal or 0 octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  // A lone "0" stays decimal, and "0x" with no digits counts as 0. "010" is octal 8, while "08" is
  // refused because 8 is no octal digit.
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : part) {
    int digit;
    if (is_digit(c)) {
      digit = c - '0';
    } else if (radix == 16 && is_hex(c)) {
      digit = lower(c) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Tested after each digit, so value is below 2^40 before the next step and multiplying by 16
    // cannot overflow 64 bits. parse_ipv4 applies the exact limits.
    if (value > 0xFFFFFFFFFFull) return std::nullopt;  // far beyond any valid address
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // One trailing dot is allowed: "1.2.3.4." gives four parts. Even "" gives one empty part, so
  // callers may use back() without a test.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

// Decides whether the host has to be an IPv4 address; parse_host does not fall back to a domain
// afterwards. "a.1" and "1.08" both count as numbers here and are then refused by parse_ipv4.
bool ends_in_a_number(std::string_view host) {
  const auto parts = split_dots(host);
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    return std::all_of(last.begin() + 2, last.end(), is_hex);
  }
  return false;
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  const auto parts = split_dots(host);
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last part fills all the bytes the earlier ones leave. "127.1" has two numbers, so the last
  // must be below 2^24; the sum 127 * 2^24 + 1 is written as 127.0.0.1.
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255, (address >> 8) & 255, address & 255);
}

std::optional<std::string> parse_ipv6(std::string_view inside) {
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET6, std::string(inside).c_str(), bytes.data()) != 1) return std::nullopt;
  std::array<unsigned, 8> pieces{};
  for (int i = 0; i < 8; ++i) pieces[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
  // The first longest run of two or more zero pieces is written as "::".
  int best_start = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len && j - i >= 2) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // A piece before the run has already written its own ":", so one more is enough:
      // 1:0:0:0:0:0:0:1 gives "1:", ":" and "1". A run at the start writes both. The index then
      // moves to the run's last zero, and the loop's ++i passes it.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

std::optional<std::string> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Decoding comes first, so escaped characters meet the same checks as plain ones: "%41.com"
  // becomes "a.com", and "a%2Fb" is refused for its "/".
  std::string domain = percent_decode(input);
  if (is_ascii(domain)) {
    for (auto& c : domain) c = lower(c);
  } else {
    auto converted = domain_to_ascii(domain);
    if (!converted) return std::nullopt;
    domain = std::move(*converted);
  }
  if (domain.empty()) return std::nullopt;
  // Looks at the converted text, because UTS #46 mapping can turn other characters into ASCII
  // ones. The IPv4 test follows for the same reason: full-width digits are plain digits by then.
  for (const char ch : domain) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(ch) != std::string_view::npos) {
      return std::nullopt;
    }
  }
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

// Escaped dots count as dots. percent_encode leaves escapes alone, so "/a/%2E%2E/b" would
// otherwise keep its parent step in the path.
bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  if (s.size() < 2) return false;
  std::string l(s);
  for (auto& c : l) c = lower(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (const char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  ParsedUrl url;
  if (input.empty() || !is_alpha(input[0])) return std::nullopt;
  std::size_t i = 0;
  while (i < input.size() &&
         (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' || input[i] == '-' || input[i] == '.')) {
    url.scheme += lower(input[i]);
    ++i;
  }
  if (i >= input.size() || input[i] != ':') return std::nullopt;
  std::string_view rest = std::string_view(input).substr(i + 1);
  url.special = is_special(url.scheme);
  if (!url.special || url.scheme == "file") {
    // Other schemes are never fetched; only whether a fragment is present matters.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos)
      url.fragment = std::string(rest.substr(hash + 1));
    // Only scheme, special, fragment and href are filled on this way out, and href is the cleaned
    // text, not a rebuilt form. The path stays empty, so skill_package_name_from_url finds no
    // name.
    url.href = input;
    return url;
  }

  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const auto authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const auto colon = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, colon), EncodeSet::userinfo);
    if (colon != std::string_view::npos) url.password = percent_encode(userinfo.substr(colon + 1), EncodeSet::userinfo);
    authority = authority.substr(at + 1);
    if (authority.empty()) return std::nullopt;
  }
  std::string_view host_text = authority;
  std::string_view port_text;
  bool has_port = false;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host_text = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
      has_port = true;
    }
  } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host_text = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
    has_port = true;
  }
  if (host_text.empty()) return std::nullopt;
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host = std::move(*host);
  if (has_port && !port_text.empty()) {
    std::uint32_t port = 0;
    // The range test inside the loop keeps port from wrapping on long input. Leading zeros are
    // accepted, and a bare "host:" skips the loop and counts as having no port.
    for (const char c : port_text) {
      if (!is_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      if (port > 65535) return std::nullopt;
    }
    if (port != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(port);
  }

  // Path: segments between "/" (or "\"), with "." and ".." segments applied.
  const auto path_end = rest.find_first_of("?#");
  std::string_view path = rest.substr(0, path_end);
  rest = path_end == std::string_view::npos ? std::string_view() : rest.substr(path_end);
  if (!path.empty()) path.remove_prefix(1);  // the leading separator
  for (;;) {
    const auto sep = path.find_first_of("/\\");
    const std::string_view segment = path.substr(0, sep);
    const bool last = sep == std::string_view::npos;
    if (is_double_dot(segment)) {
      if (!url.path.empty()) url.path.pop_back();
      if (last) url.path.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) url.path.emplace_back();
    } else {
      url.path.push_back(percent_encode(segment, EncodeSet::path));
    }
    if (last) break;
    path.remove_prefix(sep + 1);
  }

  if (rest.starts_with('?')) {
    const auto hash = rest.find('#');
    url.query = percent_encode(rest.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1),
                               EncodeSet::special_query);
    rest = hash == std::string_view::npos ? std::string_view() : rest.substr(hash);
  }
  if (rest.starts_with('#')) url.fragment = percent_encode(rest.substr(1), EncodeSet::fragment);

  url.href = url.scheme + "://";
  if (!url.username.empty() || !url.password.empty()) {
    url.href += url.username;
    if (!url.password.empty()) url.href += ":" + url.password;
    url.href += "@";
  }
  url.href += url.host;
  if (url.port) url.href += fmt::format(":{}", *url.port);
  for (const auto& segment : url.path) url.href += "/" + segment;
  if (url.query) url.href += "?" + *url.query;
  if (url.fragment) url.href += "#" + *url.fragment;
  return url;
}

Result<std::string> check_skill_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return std::unexpected(std::string("Invalid skill URL"));
  if (url->scheme != "https" || url->host.empty() || !url->username.empty() || !url->password.empty() ||
      url->fragment.has_value()) {
    return std::unexpected(std::string("Unsafe skill URL"));
  }
  return url->href;
}

std::optional<std::string> skill_package_name_from_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url || url->path.empty()) return std::nullopt;
  // A path ending in "/" has an empty last segment and gives no name. The ending is matched by
  // case and taken off once: "a.zip.zip" gives "a.zip", and "a.ZIP" stays whole.
  std::string name = url->path.back();
  if (name.size() >= 4 && name.ends_with(".zip")) name.resize(name.size() - 4);
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace velquor::experts
