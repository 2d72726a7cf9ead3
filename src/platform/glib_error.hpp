#pragma once
// The texts of GLib errors: "unknown error" when there is none. A GError that is looked at
// before its text is taken stays owned through g_autoptr(GError).
#include <glib.h>

#include <string>

namespace velquor::platform {

// The error's text; the error stays its owner's.
inline std::string error_text(const GError* error) { return error != nullptr ? error->message : "unknown error"; }

// The error's text, taking (freeing) the error.
inline std::string take_error(GError* error) {
  g_autoptr(GError) owned = error;
  return error_text(owned);
}

}  // namespace velquor::platform
