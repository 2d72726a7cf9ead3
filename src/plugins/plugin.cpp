/*
 * Routes a page's plugin call to the plugin that serves it. The authority is asked before any
 * lookup, and the scope it returns travels with the call into the plugin, which runs inside the
 * command boundary.
 */
#include "plugins/plugin.hpp"

#include <fmt/format.h>

#include "command_boundary.hpp"
#include "command_name.hpp"

namespace velquor::plugins {

Plugin* PluginRegistry::find(std::string_view name) const {
  // The first registered plugin wins if two share a name; the registry keeps ownership.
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
  const auto name = parse_plugin_command(full);
  Plugin* plugin = name ? registry.find(name->plugin) : nullptr;
  if (plugin == nullptr) {
    inv.reply.err(fmt::format("plugin {} not found", name ? name->plugin : std::string_view{}));
    return;
  }
  bool known = false;
  // False means the boundary has already answered, so a second reply must not follow.
  if (!run_command_body(full, inv.reply, [&] { known = plugin->handle(name->command, inv, *scope); })) return;
  if (!known) inv.reply.err(command_not_found_text(full));
}

}  // namespace velquor::plugins
