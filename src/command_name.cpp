/*
 * Splits and builds plugin command names around one shared prefix, and words the answer for an
 * unknown name.
 */
#include "command_name.hpp"

#include <fmt/format.h>

namespace velquor {

namespace {
constexpr std::string_view kPrefix = "plugin:";
}

std::optional<PluginCommandName> parse_plugin_command(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = name.substr(kPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return PluginCommandName{rest, {}};
  // "plugin:a|b|c" gives plugin "a" and command "b|c", since only the first bar splits.
  return PluginCommandName{rest.substr(0, bar), rest.substr(bar + 1)};
}

std::string plugin_command_name(std::string_view plugin, std::string_view command) {
  return fmt::format("{}{}|{}", kPrefix, plugin, command);
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace velquor
