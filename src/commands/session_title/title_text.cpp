/*
 * Cleans white space out of UTF-8 text first and cuts it by characters last, so blanks that are
 * dropped don't use up the limit.
 */
#include "commands/session_title/title_text.hpp"

#include <vector>

#include "utils/text.hpp"

namespace velquor::commands::session_title {

using velquor::utils::decode_utf8_at;
using velquor::utils::is_unicode_white_space;
using velquor::utils::trim_unicode;

// decode_utf8_at reports each character's byte length, so the cut falls between characters: two
// characters of "éab" are the three bytes "éa".
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
    std::size_t length = 1;
    decode_utf8_at(text, at, length);
    at += length;
  }
  return std::string(text.substr(0, at));
}

// A gap is only remembered and is written before the next word, so " a \n b " gives "a b" with no
// blank at either end.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool gap = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    const char32_t c = decode_utf8_at(text, at, length);
    if (is_unicode_white_space(c)) {
      gap = true;
    } else {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

std::string normalize_title_text(std::string_view text) { return first_chars(trim_unicode(text), kMaxTitleChars); }

std::string normalize_manual_title(std::string_view text) {
  std::string joined;
  std::size_t start = 0;
  // Without a further newline, min turns npos into the text's size, start becomes size + 1 and the
  // loop ends.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = trim_unicode(text.substr(start, end - start));
    if (!line.empty()) {
      if (!joined.empty()) joined += ' ';
      joined.append(line);
    }
    start = end + 1;
  }
  return normalize_title_text(joined);
}

std::string normalize_prompt_text(std::string_view text) {
  return first_chars(collapse_white_space(text), kMaxPromptChars);
}

}  // namespace velquor::commands::session_title
