#pragma once
// Start at sign-in: the XDG autostart entry <config folder>/autostart/cn.velquor.desktop
// that starts the program's executable. Enabling writes it, disabling removes it; it
// counts as enabled while it exists and the desktop is not told to skip it (Hidden=true or
// X-GNOME-Autostart-enabled=false).
#include "utils/result.hpp"
#include <filesystem>
#include <optional>
#include <string>

namespace velquor::platform::autostart {

std::optional<std::filesystem::path> autostart_entry_path();
std::string autostart_entry_text(const std::filesystem::path& executable);

Result<void> enable(const std::filesystem::path& executable);
// Enables for the running executable.
Result<void> enable();
Result<void> disable();
Result<bool> is_enabled();

}  // namespace velquor::platform::autostart
