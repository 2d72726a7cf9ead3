#pragma once
// The desktop's settings panels.
#include <string>

#include "utils/result.hpp"

namespace velquor::platform::permissions {

// Starts `gnome-control-center <panel>` where the desktop has it; does not wait for it.
// Errors: "No settings panel for <panel> is available on this desktop", or why it could not
// be started.
Result<void> open_settings_panel(const std::string& panel);

}  // namespace velquor::platform::permissions
