#pragma once
// UTF-8 checks for text read from outside (engine lines, rollout files, stored records):
// tells an invalid byte sequence apart from a character that is merely cut off at the end
// of the input.
#include <cstddef>
#include <string>
#include <string_view>

namespace velquor::utils::utf8 {

struct Check {
  bool valid = true;
  std::size_t valid_up_to = 0;  // bytes before the first fault
  // Length of the invalid sequence; 0 when the only fault is an incomplete character at the end.
  std::size_t error_len = 0;
};

Check validate(std::string_view text);

// "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte sequence from index I".
std::string describe(const Check& check);

// The text with every invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view text);

}  // namespace velquor::utils::utf8
