#pragma once
// The page-facing plugins: each serves the commands "plugin:<name>|<command>" and may set
// itself up when it is registered. Plugins are registered once at start-up, in a fixed order.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "invocation.hpp"

namespace velquor::plugins {

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Serves one command of this plugin. False when the plugin has no such command; the
  // invocation is then left unanswered for the dispatcher.
  virtual bool handle(std::string_view command, Invocation& inv) {
    (void)command;
    (void)inv;
    return false;
  }
};

class PluginRegistry {
 public:
  void add(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }
  Plugin* find(std::string_view name) const;
  const std::vector<std::unique_ptr<Plugin>>& all() const { return plugins_; }

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

// Answers one "plugin:<plugin>|<command>" call: refused unless the window is granted the
// command, "plugin {} not found" for an unknown plugin, "Command {} not found" for a command
// the plugin does not know.
void dispatch_plugin_call(const PluginRegistry& registry, Invocation& inv);

}  // namespace velquor::plugins
