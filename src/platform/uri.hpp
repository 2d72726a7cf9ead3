#pragma once
// Reading and writing URIs as the desktop does (GLib's URI rules).
#include <optional>
#include <string>

namespace velquor::platform {

// Whether the text is an absolute URI.
bool is_absolute_uri(const std::string& text);
// The scheme of a URI as written, or none when the text does not begin with one.
std::optional<std::string> uri_scheme(const std::string& text);
// The file: URI of an absolute path, or none.
std::optional<std::string> file_uri(const std::string& path);

}  // namespace velquor::platform
