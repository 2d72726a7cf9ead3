#pragma once
// The page-facing plugins: each serves the commands "plugin:<name>|<command>" and may set
// itself up when it is registered. Plugins are registered once at start-up, in a fixed order.
// Every call passes the permission table first; an allowed call reaches its plugin with the
// scopes it must enforce.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "context/access_authority.hpp"
#include "invocation.hpp"

namespace velquor::plugins {

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Serves one command of this plugin. False when the plugin has no such command; the
  // invocation is then left unanswered for the dispatcher.
  virtual bool handle(std::string_view command, Invocation& inv, const context::CallScope& scope) {
    (void)command;
    (void)inv;
    (void)scope;
    return false;
  }
};

class PluginRegistry {
 public:
  void add(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }
  Plugin* find(std::string_view name) const;
  const std::vector<std::unique_ptr<Plugin>>& all() const { return plugins_; }

  // The table every call is checked against; without one every call is refused.
  void set_authority(const context::AccessAuthority* authority) { authority_ = authority; }
  const context::AccessAuthority* authority() const { return authority_; }

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  const context::AccessAuthority* authority_ = nullptr;
};

// Answers one "plugin:<plugin>|<command>" call: "Command {} not allowed by ACL" unless the
// calling window is granted the command, "plugin {} not found" for an unknown plugin,
// "Command {} not found" for a command the plugin does not know; a plugin that throws is
// answered by the command boundary (command_boundary.hpp). The bridge accepts calls
// only from the program's own page, so every call it hands over is local content.
void dispatch_plugin_call(const PluginRegistry& registry, Invocation& inv, bool local_content = true);

}  // namespace velquor::plugins
