#pragma once
#include <string_view>

namespace velquor::plugins {

// Whether the window may call the plugin command (full name "plugin:<plugin>|<command>").
bool is_granted(std::string_view command, std::string_view window_label);

}  // namespace velquor::plugins
