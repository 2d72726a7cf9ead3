/*
 * Turns the path into a file URI, which escapes special characters (a space becomes %20), and
 * launches its default handler. A relative path fails at the conversion, before anything is
 * launched.
 */
#include "platform/folder_opener/folder_opener.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

#include "platform/glib_error.hpp"

namespace velquor::platform {

Result<void> open_folder_in_file_manager(const std::string& path) {
  GError* error = nullptr;
  g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) return std::unexpected(fmt::format("Failed to open {}: {}", path, take_error(error)));
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error))
    return std::unexpected(fmt::format("Failed to open {}: {}", path, take_error(error)));
  return {};
}

}  // namespace velquor::platform
