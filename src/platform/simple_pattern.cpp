/*
 * Wraps GLib's matcher; the pattern has to cover the whole text, not a part.
 */
#include "platform/simple_pattern.hpp"

#include <glib.h>

namespace velquor::platform {

bool simple_pattern_matches(const std::string& pattern, const std::string& text) {
  return g_pattern_match_simple(pattern.c_str(), text.c_str()) == TRUE;
}

}  // namespace velquor::platform
