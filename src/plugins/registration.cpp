/*
 * Builds the plugin registry once at start-up and returns it together with a plain pointer to the
 * deep-link plugin that the registry owns. The permission table is attached before the first
 * plugin is added. Settings flow in from the context, and one choice of CA file serves both the
 * HTTP plugin and the updater.
 */
#include "plugins/registration.hpp"

#include "context/deployment.hpp"
#include "plugins/app/app_plugin.hpp"
#include "plugins/autostart/autostart_plugin.hpp"
#include "plugins/crash_report/crash_report_plugin.hpp"
#include "plugins/dialog/dialog_plugin.hpp"
#include "plugins/event/event_plugin.hpp"
#include "plugins/fs/fs_plugin.hpp"
#include "plugins/global_shortcut/global_shortcut_plugin.hpp"
#include "plugins/hotswap/hotswap_plugin.hpp"
#include "plugins/http/http_plugin.hpp"
#include "plugins/log/log_plugin.hpp"
#include "plugins/opener/opener_plugin.hpp"
#include "plugins/commandless_plugin.hpp"
#include "plugins/process/process_plugin.hpp"
#include "plugins/resources/resources_plugin.hpp"
#include "plugins/updater/updater_plugin.hpp"
#include "plugins/window/window_plugin.hpp"

namespace velquor::plugins {

RegisteredPlugins register_plugins(const context::AppContext& context, std::vector<std::string> startup_args,
                                   std::optional<std::filesystem::path> ca_file,
                                   std::shared_ptr<hotswap::Hotswap> hotswap) {
  RegisteredPlugins out;
  auto& r = out.registry;
  r.set_authority(&context.access_authority);
  // The single-instance behaviour itself is the application object's (platform/application).
  r.add(std::make_unique<CommandlessPlugin>("single-instance"));
  std::vector<std::string> schemes;
  // at() throws on a missing key, so a configuration without the deep-link schemes ends
  // registration with an exception instead of starting with none. A scheme that is not a string
  // throws as well.
  const auto& deep_link_settings = context.config.plugins.at("deep-link");
  for (const auto& s : deep_link_settings.at("desktop").at("schemes")) schemes.push_back(s.get<std::string>());
  auto deep_link = std::make_unique<deep_link::DeepLinkPlugin>(std::move(schemes), std::move(startup_args));
  // The pointer has to be taken before the move, which leaves the local unique_ptr empty. The
  // object itself stays where it is on the heap, so the pointer holds for as long as the registry
  // keeps the plugin.
  out.deep_link = deep_link.get();
  r.add(std::move(deep_link));
  r.add(std::make_unique<global_shortcut::GlobalShortcutPlugin>());
  r.add(std::make_unique<autostart::AutostartPlugin>());
  r.add(std::make_unique<hotswap::HotswapPlugin>(std::move(hotswap)));
  r.add(std::make_unique<crash_report::CrashReportPlugin>());
  r.add(std::make_unique<log::LogPlugin>());
  r.add(std::make_unique<dialog::DialogPlugin>());
  r.add(std::make_unique<opener::OpenerPlugin>());
  // A CA file given by the caller wins over the deployment's. The deployment is read only after
  // its status proved good, and this must come before the HTTP plugin and the updater, which both
  // receive the result.
  if (!ca_file && context::deployment_status()) ca_file = context::deployment().ca_bundle;
  r.add(std::make_unique<http::HttpPlugin>(ca_file));
  r.add(std::make_unique<fs::FsPlugin>());
  r.add(std::make_unique<process::ProcessPlugin>());
  r.add(std::make_unique<updater::UpdaterPlugin>(updater::updater_options(context, ca_file)));
  // The shell's own parts that the page reaches as plugins.
  r.add(std::make_unique<app::AppPlugin>(context));
  r.add(std::make_unique<event::EventPlugin>());
  r.add(std::make_unique<window::WindowPlugin>());
  r.add(std::make_unique<resources::ResourcesPlugin>());
  return out;
}

}  // namespace velquor::plugins
