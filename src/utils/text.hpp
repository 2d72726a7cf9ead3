#pragma once
// Unicode-aware text helpers: white space as Unicode defines it, trimming, and the
// shortening of a text for a log line.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velquor::utils {

// The code point that starts at `index` of UTF-8 text and its length in bytes (U+FFFD and
// one byte for an invalid sequence).
char32_t decode_utf8_at(std::string_view text, std::size_t index, std::size_t& length);
// Characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);
// Unicode white space trimmed at the start only.
std::string_view trim_start_unicode(std::string_view text);
// Unicode white space trimmed at both ends.
std::string_view trim_unicode(std::string_view text);
// The text trimmed of white space; none when absent or blank.
std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& text);
// The longest start of UTF-8 text of at most `limit` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);
// White space trimmed; longer than 180 bytes: cut at a character boundary, "…" appended.
std::string truncate_for_log(std::string_view text);

}  // namespace velquor::utils
