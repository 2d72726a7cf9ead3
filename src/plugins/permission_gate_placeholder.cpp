// Placeholder until the page permission sets are built: grants only the application
// identity commands that exist so far, and refuses every other plugin command.
#include <array>

#include "plugins/permission_gate.hpp"

namespace velquor::plugins {

bool is_granted(std::string_view command, std::string_view window_label) {
  (void)window_label;
  static constexpr std::array<std::string_view, 3> granted = {"plugin:app|version", "plugin:app|name",
                                                              "plugin:app|identifier"};
  for (auto g : granted)
    if (g == command) return true;
  return false;
}

}  // namespace velquor::plugins
