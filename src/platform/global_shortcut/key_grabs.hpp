#pragma once
// Desktop-wide key grabs (keybinder, X11 only). Accelerators are written as GTK writes them
// ("<Control><Shift>k"). Main thread.
#include <functional>
#include <string>

#include "utils/result.hpp"

namespace velquor::platform::global_shortcut {

// Whether GDK knows the key name ("k", "Return", "F5").
bool is_key_name(const std::string& name);

// Sets up the grabs on first use; "Global shortcuts need an X11 display" elsewhere.
Result<void> ensure_supported();

// Grabs the accelerator: `pressed` runs on each press. False when the display refused the
// grab (another program holds it).
bool grab(const std::string& accelerator, std::function<void()> pressed);
// Releases a grab of grab().
void release(const std::string& accelerator);

}  // namespace velquor::platform::global_shortcut
