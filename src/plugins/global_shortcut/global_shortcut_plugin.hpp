#pragma once
// plugin:global-shortcut|<command>: desktop-wide shortcuts (keybinder, X11 only; elsewhere
// registering fails with a clear error).
//   is_registered {shortcut}            whether this program holds the shortcut
//   register {shortcuts} / {shortcut}   holds it; each press is sent as the event
//                                       "global-shortcut://pressed" {shortcut, state: "Pressed"};
//                                       refused with kTakenPrefix when another program holds it
//   unregister {shortcuts} / {shortcut} releases it (nothing when not held)
// Shortcuts are written as modifiers and one key joined by "+", e.g. "Control+Shift+K";
// modifiers: Control (Ctrl, CommandOrControl), Alt, Shift, Super (Meta).
#include <map>
#include <string>

#include "utils/result.hpp"
#include "plugins/plugin.hpp"

namespace velquor::plugins::global_shortcut {

inline constexpr std::string_view kPressedEvent = "global-shortcut://pressed";
// The start of the error when another program holds the combination on the display.
inline constexpr std::string_view kTakenPrefix = "Shortcut is taken by another program: ";

// The accelerator of a shortcut ("Control+Shift+K" -> "<Control><Shift>k"); the error
// names the shortcut.
Result<std::string> to_accelerator(std::string_view shortcut);

class GlobalShortcutPlugin : public Plugin {
 public:
  std::string_view name() const override { return "global-shortcut"; }
  bool handle(std::string_view command, Invocation& inv, const context::CallScope& scope) override;

 private:
  std::map<std::string, std::string> held_;  // accelerator -> the shortcut as the page wrote it
};

}  // namespace velquor::plugins::global_shortcut
