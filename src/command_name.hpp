#pragma once
// What a page call's name says: an own command, or "plugin:<plugin>|<command>" for a
// plugin; and the answer to a name that nothing serves.
#include <optional>
#include <string>
#include <string_view>

namespace velquor {

struct PluginCommandName {
  std::string_view plugin;   // up to the first "|", or the whole rest without one
  std::string_view command;  // after the first "|"; empty without one
};

// The parts of a "plugin:" name (views into `name`); none for any other name.
std::optional<PluginCommandName> parse_plugin_command(std::string_view name);
// "plugin:<plugin>|<command>".
std::string plugin_command_name(std::string_view plugin, std::string_view command);

// "Command <name> not found", the name as sent.
std::string command_not_found_text(std::string_view name);

}  // namespace velquor
