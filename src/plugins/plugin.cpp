#include "plugins/plugin.hpp"

#include <fmt/format.h>

namespace velquor::plugins {

Plugin* PluginRegistry::find(std::string_view name) const {
  for (const auto& p : plugins_)
    if (p->name() == name) return p.get();
  return nullptr;
}

void dispatch_plugin_call(const PluginRegistry& registry, Invocation& inv, bool local_content) {
  const std::string full = inv.name;
  const context::AccessAuthority* authority = registry.authority();
  if (authority == nullptr) {
    inv.reply.err(fmt::format("Command {} not allowed by ACL", full));
    return;
  }
  auto scope = authority->check(full, {.window_label = inv.window_label, .local_content = local_content});
  if (!scope) {
    inv.reply.err(scope.error());
    return;
  }
  std::string_view rest = std::string_view(full).substr(std::string_view("plugin:").size());
  const auto bar = rest.find('|');
  const std::string_view plugin_name = rest.substr(0, bar);
  const std::string_view command = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
  Plugin* plugin = registry.find(plugin_name);
  if (plugin == nullptr) {
    inv.reply.err(fmt::format("plugin {} not found", plugin_name));
    return;
  }
  if (!plugin->handle(command, inv, *scope)) inv.reply.err(fmt::format("Command {} not found", full));
}

}  // namespace velquor::plugins
