#pragma once
// The text rules of titles and recorded prompts. Lengths count characters (Unicode scalar
// values), never bytes; white space is Unicode white space.
#include <cstddef>
#include <string>
#include <string_view>

namespace velquor::commands::session_title {

inline constexpr std::size_t kMaxTitleChars = 30;
inline constexpr std::size_t kMaxPromptChars = 500;

// The first `count` characters of UTF-8 text (all of it when shorter).
std::string first_chars(std::string_view text, std::size_t count);
// Runs of white space become one blank; nothing before or after the words.
std::string collapse_white_space(std::string_view text);
// Trimmed, then its first 30 characters.
std::string normalize_title_text(std::string_view text);
// Each line trimmed, blank lines dropped, the rest joined by one blank, first 30 characters.
std::string normalize_manual_title(std::string_view text);
// Collapsed white space, then its first 500 characters.
std::string normalize_prompt_text(std::string_view text);

}  // namespace velquor::commands::session_title
