/*
 * Turns start at sign-in on and off by writing or deleting one key file in the user's config
 * folder, and reads that file back to tell whether it is on. The file is the only state, so
 * nothing is cached between calls. Writing, deleting and reading each resolve the path first and
 * fail with the same message when there is no config folder.
 */
#include "platform/autostart/autostart.hpp"

#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "platform/desktop_entry/desktop_file.hpp"
#include "platform/folders.hpp"
#include "platform/glib_error.hpp"

namespace velquor::platform::autostart {

namespace fs = std::filesystem;
namespace de = platform::desktop_entry;

namespace {

Result<fs::path> required_path() {
  if (auto p = autostart_entry_path()) return *p;
  return std::unexpected(std::string("Could not determine the autostart folder"));
}

}  // namespace

std::optional<fs::path> autostart_entry_path() {
  if (auto d = folders::config_dir()) return *d / "autostart" / "cn.velquor.desktop";
  return std::nullopt;
}

std::string autostart_entry_text(const fs::path& executable) {
  return de::key_file_text({{"Desktop Entry",
                             {{"Type", "Application"},
                              {"Name", "Velquor"},
                              {"Exec", de::exec_quote(executable.string())},
                              {"Terminal", "false"},
                              {"X-GNOME-Autostart-enabled", "true"}}}});
}

Result<void> enable(const fs::path& executable) {
  auto path = TRY(required_path());
  TRY(de::write_if_changed(path, autostart_entry_text(executable)));
  return {};
}

Result<void> enable() {
  auto executable = TRY(de::current_executable());
  return enable(executable);
}

Result<void> disable() {
  auto path = TRY(required_path());
  // A file that is already gone counts as success, so disabling twice in a row works; other errors
  // are reported with the path.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  return {};
}

Result<bool> is_enabled() {
  auto path = TRY(required_path());
  g_autoptr(GKeyFile) file = g_key_file_new();
  g_autoptr(GError) error = nullptr;
  if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &error)) {
    // No entry means not enabled, while a file that exists but cannot be read or parsed is an
    // error rather than a plain no.
    if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) return false;
    return std::unexpected(fmt::format("{}: {}", path.string(), error_text(error)));
  }
  // g_key_file_get_boolean returns FALSE for a missing or malformed key too, so the error is what
  // tells those from a stored false. An entry with neither key gives !false && true, which is
  // enabled.
  auto flag = [&](const char* key, bool fallback) {
    g_autoptr(GError) e = nullptr;
    const gboolean v = g_key_file_get_boolean(file, "Desktop Entry", key, &e);
    if (e != nullptr) return fallback;
    return v != FALSE;
  };
  return !flag("Hidden", false) && flag("X-GNOME-Autostart-enabled", true);
}

}  // namespace velquor::platform::autostart
