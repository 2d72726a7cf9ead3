/*
 * Holds the text rules for editing config.toml by line: UTF-8 checks and trimming, splitting and
 * joining, key matching, and writing and reading quoted values. Trimming and validation share one
 * strict decoder, so malformed bytes are never taken for white space. A value is read by trying
 * the quoted form first and falling back to the plain rule when that fails. The functions keep no
 * state, and the views that trimming returns point into the caller's text, which must outlive
 * them.
 */
#include "velquor_config/config_text.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace velquor::velquor_config {
namespace {

// Takes code points, not bytes: 0x85 and 0xA0 also occur as continuation bytes inside other
// characters, so the text must be decoded first.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the well-formed UTF-8 sequence at `pos`; {0, 0} when there is none.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  // The smallest code point that needs this length. Anything below it is an overlong form: the
  // bytes C0 80 decode to 0, which is less than 0x80, and are refused.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0)
    len = 2, cp = b0 & 0x1F, min = 0x80;
  else if ((b0 & 0xF0) == 0xE0)
    len = 3, cp = b0 & 0x0F, min = 0x800;
  else if ((b0 & 0xF8) == 0xF0)
    len = 4, cp = b0 & 0x07, min = 0x10000;
  else
    return {0, 0};
  if (pos + len > s.size()) return {0, 0};
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, len};
}

// The start of the UTF-8 sequence that ends right before `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
  // Needs end to be at least 1. It steps back over at most three continuation bytes, as a sequence
  // has four bytes at most; on malformed text the result may not start a real sequence, so trim
  // checks the length.
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

// Expects a code point already checked by hex_scalar. For example, U+00E9 takes the two-byte
// branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Callers pass four or eight digits, so the value fits in 32 bits. Surrogates and values above
// 0x10FFFF are refused because UTF-8 cannot encode them.
std::optional<char32_t> hex_scalar(std::string_view digits) {
  char32_t cp = 0;
  for (char c : digits) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      return std::nullopt;
    cp = cp * 16 + static_cast<char32_t>(v);
  }
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto [cp, len] = decode_at(text, pos);
    // A length of 0 marks malformed bytes; trimming stops there and keeps them.
    if (len == 0 || !is_white_space(cp)) break;
    pos += len;
  }
  return text.substr(pos);
}

std::string_view trim(std::string_view text) {
  text = trim_start(text);
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t start = previous_start(text, end);
    auto [cp, len] = decode_at(text, start);
    // The decoded sequence must reach exactly to the end. In "a" + space + a stray 0x80 byte, the
    // search steps back to the space, which decodes to length 1 while two bytes remain, so nothing
    // is cut.
    if (len != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    auto [cp, len] = decode_at(bytes, pos);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // Without a line feed after it, a carriage return at the end of the text stays part of the
    // last line.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (lf == std::string_view::npos) break;
    // After "a\n" the remaining text is empty and the loop ends, while "a\n\nb" gives "a", "" and
    // "b".
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines, bool final_newline) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  if (final_newline) out.push_back('\n');
  return out;
}

bool is_key_line(std::string_view line, std::string_view key) {
  const auto rest = trim_start(line);
  // The size test keeps the index below in range and also rejects a line that holds the bare key.
  if (!rest.starts_with(key) || rest.size() == key.size()) return false;
  const char next = rest[key.size()];
  return next == '\t' || next == ' ' || next == '=';
}

std::optional<std::string> plain_value(std::string_view line) {
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  auto value = line.substr(eq + 1);
  // The value ends at a second "=": "k = a=b" gives "a". Without one, find returns npos and the
  // rest of the line is kept.
  value = value.substr(0, value.find('='));
  return std::string(trim(value));
}

// The line model = "a=b" # x gives a=b through the quoted form. With "a" b after the equals sign,
// text remains behind the closing quote, so the plain rule applies and only the outer quote goes,
// giving a" b.
std::optional<std::string> text_value(std::string_view line) {
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const auto after = trim_start(line.substr(eq + 1));
  if (after.starts_with('"')) {
    if (auto quoted = toml_unquote(after)) {
      const auto rest = trim(after.substr(quoted->length));
      if (rest.empty() || rest.front() == '#') return std::move(quoted->value);
    }
  }
  // The dereference is valid because the line is known to contain "=" by now.
  return std::string(strip_quotes(*plain_value(line)));
}

std::string toml_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative
        // and count as control characters. They pass through unchanged, which keeps UTF-8 text
        // intact.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        else
          out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::optional<QuotedValue> toml_unquote(std::string_view text) {
  if (!text.starts_with('"')) return std::nullopt;
  QuotedValue out;
  std::size_t i = 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      // The length counts both quotes and the escapes as written, so it can exceed the value's
      // size: "ab" gives the value ab and length 4.
      out.length = i + 1;
      // Raw bytes are copied without a check in the loop, so the finished value is validated here.
      if (!is_valid_utf8(out.value)) return std::nullopt;
      return out;
    }
    const auto u = static_cast<unsigned char>(c);
    // A raw tab is the one control character allowed unescaped.
    if ((u < 0x20 && c != '\t') || u == 0x7F) return std::nullopt;
    if (c != '\\') {
      out.value.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return std::nullopt;
    const char e = text[i + 1];
    i += 2;
    switch (e) {
      case 'b':
        out.value.push_back('\b');
        break;
      case 't':
        out.value.push_back('\t');
        break;
      case 'n':
        out.value.push_back('\n');
        break;
      case 'f':
        out.value.push_back('\f');
        break;
      case 'r':
        out.value.push_back('\r');
        break;
      case '"':
        out.value.push_back('"');
        break;
      case '\\':
        out.value.push_back('\\');
        break;
      case 'u':
      case 'U': {
        const std::size_t n = e == 'u' ? 4 : 8;
        // Makes sure all the digits are there before they are taken; a short escape rejects the
        // whole string.
        if (i + n > text.size()) return std::nullopt;
        auto cp = hex_scalar(text.substr(i, n));
        if (!cp) return std::nullopt;
        append_utf8(out.value, *cp);
        i += n;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  // The text ran out before a closing quote.
  return std::nullopt;
}

}  // namespace velquor::velquor_config
