/*
 * Finds gnome-control-center on the PATH and spawns it with the panel name as its one argument, so
 * no shell interprets the name. Success means only that the program started.
 */
#include "platform/permissions/settings_panel.hpp"

#include <glib.h>

#include <fmt/format.h>

#include "platform/glib_error.hpp"

namespace velquor::platform::permissions {

Result<void> open_settings_panel(const std::string& panel) {
  g_autofree gchar* program = g_find_program_in_path("gnome-control-center");
  if (program == nullptr)
    return std::unexpected(fmt::format("No settings panel for {} is available on this desktop", panel));
  gchar* argv[] = {program, const_cast<gchar*>(panel.c_str()), nullptr};
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib leaves no zombie behind, so the caller has nothing to
  // wait for.
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error))
    return std::unexpected(take_error(error));
  return {};
}

}  // namespace velquor::platform::permissions
