#pragma once
// The plugins of the program, registered in their fixed order.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "plugins/deep_link/deep_link_plugin.hpp"
#include "plugins/hotswap/hotswap.hpp"
#include "plugins/plugin.hpp"

namespace velquor::plugins {

struct RegisteredPlugins {
  PluginRegistry registry;
  deep_link::DeepLinkPlugin* deep_link = nullptr;
};

// Registers, in this order: single instance, deep links, global shortcuts, auto-start,
// interface hot swap, crash reports for the page, log file, dialogs, opener, HTTP for the
// page, file system for the page, process, application updater; then the shell's own parts
// the page calls as plugins: the application's identity ("app"), events, windows and
// resource handles. Every call is checked against the context's permission table.
// Registering the log plugin opens the log file. `ca_file` is trusted by the HTTP plugin
// besides the system's CAs (by default the deployment's CA bundle); so are the updater's
// requests. `hotswap` is the object of the start-up's hot-swap initialisation (without one
// the hot-swap commands fail).
RegisteredPlugins register_plugins(const context::AppContext& context, std::vector<std::string> startup_args,
                                   std::optional<std::filesystem::path> ca_file = std::nullopt,
                                   std::shared_ptr<hotswap::Hotswap> hotswap = nullptr);

}  // namespace velquor::plugins
