/*
 * Builds and parses session addresses, and escapes text for XML. session_launch_address encodes an
 * id without checking it, so callers test it with is_valid_session_id first. parse_session_link
 * reverses the encoding and applies that same test to the decoded bytes.
 */
#include "notification/session_link.hpp"

#include <cstdint>

namespace velquor::notification {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Walks UTF-8 code points; false on a malformed sequence or when `visit` refuses one.
template <typename Visit>
bool for_each_code_point(std::string_view s, Visit visit) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t cp;
    char32_t min;
    if (b0 < 0x80)
      len = 1, cp = b0, min = 0;
    else if ((b0 & 0xE0) == 0xC0)
      len = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0)
      len = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0)
      len = 4, cp = b0 & 0x07, min = 0x10000;
    else
      return false;
    // A sequence cut off by the end of the text is refused here, before the loop below reads past
    // it.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // min refuses overlong forms: C0 AF decodes to 0x2F, below the 0x80 that two bytes must reach.
    // Surrogates and values above 0x10FFFF are refused too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (!visit(cp)) return false;
    i += len;
  }
  return true;
}

}  // namespace

bool is_valid_session_id(std::string_view id) {
  // The limit counts bytes, not characters; a percent-encoded id can be three times as long.
  if (id.empty() || id.size() > 1024) return false;
  return for_each_code_point(id, [](char32_t cp) { return !(cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)); });
}

std::string percent_encode(std::string_view bytes, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    // Unsigned, because a negative char would give a negative index into kHex; byte 0xE4 gives
    // "%E4".
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) || keep.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string session_launch_address(std::string_view session_id) {
  return std::string(kSessionLinkPrefix) + percent_encode(session_id);
}

std::optional<std::string> parse_session_link(std::string_view url) {
  if (url.size() <= kSessionLinkPrefix.size() || !url.starts_with(kSessionLinkPrefix)) return std::nullopt;
  const std::string_view rest = url.substr(kSessionLinkPrefix.size());
  // Tested before decoding, so a raw "/" is refused while "%2F" is accepted and yields a "/" in
  // the id.
  if (rest.find_first_of("/?#") != std::string_view::npos) return std::nullopt;
  std::string id;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const auto c = static_cast<unsigned char>(rest[i]);
    if (c == '%') {
      if (i + 2 >= rest.size()) return std::nullopt;  // fewer than two characters follow
      const int hi = hex_value(rest[i + 1]);
      const int lo = hex_value(rest[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      id.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (is_unreserved(c)) {
      id.push_back(static_cast<char>(c));
    } else {
      return std::nullopt;
    }
  }
  // Escapes can produce any byte, so the check has to run on the decoded id: "%00" passes the loop
  // but is refused here as a control character.
  if (!is_valid_session_id(id)) return std::nullopt;
  return id;
}

std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A single pass over the input never escapes its own output again: "<" becomes "&lt;", not
  // "&amp;lt;".
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace velquor::notification
