/*
 * Decodes UTF-8 one character at a time and builds trimming and shortening on top. The functions
 * taking a string_view and returning one give a part of the caller's text without copying, so the
 * result lives no longer than that text.
 */
#include "utils/text.hpp"

namespace velquor::utils {

// `i` must be inside the text, as the first byte is read unchecked.
char32_t decode_utf8_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  // The lead byte's high bits give the length, and the size test keeps the reads within the text.
  // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. A character cut off by the end falls through to U+FFFD.
  if ((c >> 5) == 0x6 && i + 1 < s.size()) {
    len = 2;
    return ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
  }
  if ((c >> 4) == 0xE && i + 2 < s.size()) {
    len = 3;
    return ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
  }
  if ((c >> 3) == 0x1E && i + 3 < s.size()) {
    len = 4;
    return ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  }
  len = 1;
  return 0xFFFD;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_start_unicode(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 1;
    if (!is_unicode_white_space(decode_utf8_at(text, i, len))) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view trim_unicode(std::string_view text) {
  text = trim_start_unicode(text);
  std::size_t end = text.size();
  while (end > 0) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte. For 61 E3 80 80, start moves
    // from 3 to 1, U+3000 is decoded there and end becomes 1.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t len = 1;
    if (!is_unicode_white_space(decode_utf8_at(text, start, len))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto trimmed = trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte dropped; while it is a continuation byte the cut lies inside a
  // character. "é" with limit 1 gives an empty result.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string truncate_for_log(std::string_view text) {
  text = trim_unicode(text);
  if (text.size() <= 180) return std::string(text);
  // The ellipsis takes three bytes beyond the limit, so the result can reach 183 bytes.
  return std::string(utf8_prefix(text, 180)) + "\xE2\x80\xA6";
}

}  // namespace velquor::utils
