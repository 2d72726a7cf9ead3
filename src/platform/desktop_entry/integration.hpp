#pragma once
// The program's place in the user's desktop: a user-level desktop entry cn.velquor.desktop
// that opens velquor:// addresses (Exec=<program> %u) and is D-Bus activatable, the D-Bus
// service file that lets the session bus start the program for a notification click, and
// the association that makes the entry the handler of the velquor scheme. Each file is
// written only when its bytes change, so this is cheap to repeat at every start.
#include "utils/result.hpp"
#include <filesystem>
#include <optional>
#include <string>

namespace velquor::platform::desktop_entry {

inline constexpr const char* kDesktopFileName = "cn.velquor.desktop";
inline constexpr const char* kSchemeMimeType = "x-scheme-handler/velquor";

struct Integration {
  std::filesystem::path executable;
  std::optional<std::filesystem::path> icon;
};

std::string application_entry_text(const Integration& integration);
std::string dbus_service_text(const std::filesystem::path& executable);

// <data folder>/applications/cn.velquor.desktop, <data folder>/dbus-1/services/cn.velquor.service,
// <config folder>/mimeapps.list; none when the folder is unknown.
std::optional<std::filesystem::path> application_entry_path();
std::optional<std::filesystem::path> dbus_service_path();
std::optional<std::filesystem::path> mimeapps_path();

// Makes cn.velquor.desktop the default handler of the velquor scheme in mimeapps.list,
// keeping every other line. True when the file changed. A file that cannot be parsed is left
// alone (error).
Result<bool> register_scheme_handler();

// Writes what changed of the three; true when anything was written.
Result<bool> ensure_desktop_integration(const Integration& integration);

}  // namespace velquor::platform::desktop_entry
