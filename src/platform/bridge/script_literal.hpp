#pragma once
// Texts placed into JavaScript source that the native side builds.
#include <string>
#include <string_view>

namespace velquor::platform::bridge {

// A double-quoted string literal that JavaScript (and JSON) reads back as `text`. Pure
// ASCII: every character outside printable ASCII is written as a \u escape, so line
// and paragraph separators (U+2028, U+2029) and quotes cannot end the literal or the
// statement. Bytes that are not valid UTF-8 become U+FFFD.
std::string js_string_literal(std::string_view text);

}  // namespace velquor::platform::bridge
