#pragma once
// UTF-8 validation that says what is wrong without repeating the bytes.
#include <optional>
#include <string>
#include <string_view>

namespace velquor::platform::secrets {

// None for valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
// Otherwise a description of the first bad sequence:
//   "invalid utf-8 sequence of N bytes from index I"   N (1 to 3) bytes can never start a
//                                                      valid character
//   "incomplete utf-8 byte sequence from index I"      the text ends inside a character
std::optional<std::string> describe_invalid_utf8(std::string_view bytes);

}  // namespace velquor::platform::secrets
