#pragma once
// The text of a GLib error, taking (freeing) the error: "unknown error" when there is none.
#include <glib.h>

#include <string>

namespace velquor::platform {

inline std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace velquor::platform
