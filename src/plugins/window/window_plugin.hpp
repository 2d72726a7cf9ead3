#pragma once
// plugin:window|<command>: the page's operations on its window, over GTK. Every command
// takes an optional `label` (the calling window by default) and fails with "window not
// found" when no window has it. Sizes and positions are logical pixels; setters take
// `value`:
//   set_size {value: {width, height}}, set_min_size {value: {width, height} or null},
//   set_resizable / set_fullscreen {value: bool}
// Getters answer booleans, {width, height}, {x, y}, monitors {name, position, size,
// workArea {position, size}, scaleFactor}, the title text or the theme ("light"/"dark").
#include "plugins/plugin.hpp"

namespace velquor::plugins::window {

class WindowPlugin : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  bool handle(std::string_view command, Invocation& inv, const context::CallScope& scope) override;
};

}  // namespace velquor::plugins::window
