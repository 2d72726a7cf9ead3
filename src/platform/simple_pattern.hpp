#pragma once
// GLib's simple patterns: "*" matches any run of characters, "?" any one character; every
// other character is literal.
#include <string>

namespace velquor::platform {

bool simple_pattern_matches(const std::string& pattern, const std::string& text);

}  // namespace velquor::platform
