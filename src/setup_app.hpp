#pragma once
// The set-up step (run once when the event loop is ready), the tray and second-start
// handlers, and the exit path.
#include <memory>
#include <string>
#include <vector>

#include "utils/result.hpp"
#include "context/app_context.hpp"
#include "platform/tray/tray.hpp"
#include "platform/webview/page_context.hpp"
#include "plugins/registration.hpp"
#include "running_app.hpp"

namespace velquor {

struct WindowGeometryChoice {
  bool has_stored_token = false;
  int width = 640, height = 680, min_width = 640, min_height = 680;
  bool resizable = false;
};

// The first window geometry: large and resizable when a login record is stored, small and
// fixed when none is (or the store could not be read).
WindowGeometryChoice choose_initial_geometry(bool has_stored_token);

struct Shell {
  const context::AppContext* context = nullptr;
  plugins::RegisteredPlugins* plugins = nullptr;
  // What the page is served from (the hot swap over the embedded assets); the context's
  // embedded assets when unset.
  const assets::AssetSource* page_assets = nullptr;
  std::unique_ptr<RunningApp> app;
  std::unique_ptr<platform::webview::PageContext> page;
  std::unique_ptr<platform::tray::Tray> tray;
  bool automation = false;
};

Result<void> setup_app(Shell& shell);

void on_tray_menu_event(AppHandle& app, const std::string& id);
void on_second_instance(Shell& shell, const std::vector<std::string>& arguments);

// Takes the engine client out of the session state and closes it. Waits for a command that
// holds the client slot, but not forever: a command stuck on a silent engine cannot keep
// the program from exiting. Holders that wait on no engine (a start's version check, Skill
// downloads) are told to give up first. False when a holder, relay or title job may still
// run: then the application and its states must stay until the process ends.
bool shutdown_engine_on_exit(ManagedStates& states);

// Routes one page call: plugin commands to the plugins, the program's own to the router.
// False (the call left unanswered) for an unknown name.
bool dispatch_page_call(const plugins::PluginRegistry& plugins, Invocation& inv);

}  // namespace velquor
