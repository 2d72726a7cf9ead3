#pragma once
// The engine's config.toml is edited as lines of text, never parsed as a whole: these are
// the line rules every reader and writer of the file shares.
//
// Text values are written as TOML basic strings (quotes, backslashes and control characters
// escaped), so any value reads back exactly and cannot break the file. Reading a text value
// takes such a string when the value is one; anything else (a file written by hand or by an
// earlier version) falls back to the plain rule: the piece between the first "=" and the next
// "=", trimmed, with its surrounding double quotes removed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::velquor_config {

// Unicode white space removed from the ends of a UTF-8 text.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Splits at line feeds; a carriage return right before a line feed is dropped; a final
// line feed does not give an extra empty line.
std::vector<std::string> split_lines(std::string_view text);
// Joins with single line feeds, with one more at the end when `final_newline`.
std::string join_lines(const std::vector<std::string>& lines, bool final_newline);

// The line of `key`: after its leading white space it begins with the key, followed by a
// tab, a space or "=".
bool is_key_line(std::string_view line, std::string_view key);

// The plain value rule: the text between the line's first "=" and the next "=" (or the end),
// trimmed; none for a line without "=".
std::optional<std::string> plain_value(std::string_view line);

// A text value: the TOML basic string after the first "=" when that is all the value holds
// (a comment may follow), else the plain value with every leading and trailing double quote
// removed. None for a line without "=".
std::optional<std::string> text_value(std::string_view line);

// `text` as a TOML basic string, quotes included.
std::string toml_quote(std::string_view text);

// Reads a TOML basic string at the start of `text` (which begins with the opening quote).
// Gives the unescaped value and the number of bytes it took, or none when it is not one.
struct QuotedValue {
  std::string value;
  std::size_t length = 0;
};
std::optional<QuotedValue> toml_unquote(std::string_view text);

}  // namespace velquor::velquor_config
