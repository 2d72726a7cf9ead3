/*
 * Thin wrappers over GLib's URI functions. Where GLib returns a string, null becomes nullopt;
 * otherwise the text is copied and g_autofree releases the original.
 */
#include "platform/uri.hpp"

#include <glib.h>

namespace velquor::platform {

bool is_absolute_uri(const std::string& text) { return g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr); }

std::optional<std::string> uri_scheme(const std::string& text) {
  g_autofree gchar* scheme = g_uri_parse_scheme(text.c_str());
  if (scheme == nullptr) return std::nullopt;
  return std::string(scheme);
}

std::optional<std::string> file_uri(const std::string& path) {
  // A relative path makes this return null.
  g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return std::nullopt;
  return std::string(uri);
}

}  // namespace velquor::platform
