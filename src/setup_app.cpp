#include "setup_app.hpp"

#include <future>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "command_name.hpp"
#include "commands/auth/auth_token_data.hpp"
#include "commands/morvanta/engine_control.hpp"
#include "context/deployment.hpp"
#include "crash_report/web_process_watch.hpp"
#include "notification/desktop_notifications.hpp"
#include "notification/navigation.hpp"
#include "platform/application/application.hpp"
#include "platform/bridge/bridge.hpp"
#include "platform/secrets/secrets.hpp"
#include "platform/tray/tray.hpp"
#include "platform/webview/asset_scope.hpp"
#include "platform/webview/main_window.hpp"
#include "platform/webview/page_context.hpp"
#include "platform/webview/service_certificate.hpp"
#include "router.hpp"
#include "runtime/task_pool.hpp"
#include "utils/log.hpp"
#include "velquor_config/migration.hpp"

namespace velquor {
namespace {

constexpr std::string_view kTarget = "velquor";

platform::webview::PagePolicy page_policy(const context::Deployment& d) {
  platform::webview::PagePolicy policy;
  if (!d.captcha_frame_origin.empty()) policy.captcha_origins.push_back(d.captcha_frame_origin);
  if (!d.payment_checkout_origin.empty()) policy.payment_origins.push_back(d.payment_checkout_origin);
  auto origin_of = [](const std::string& url) -> std::string {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return {};
    const auto path = url.find('/', scheme_end + 3);
    std::string origin = url.substr(0, path);
    // Drop user information: an origin is scheme, host and port.
    const auto at = origin.find('@', scheme_end + 3);
    if (at != std::string::npos) origin = origin.substr(0, scheme_end + 3) + origin.substr(at + 1);
    return origin;
  };
  for (const auto* url : {&d.service_api_base, &d.analytics_endpoint, &d.static_files_base}) {
    auto o = origin_of(*url);
    if (!o.empty() &&
        std::find(policy.service_origins.begin(), policy.service_origins.end(), o) == policy.service_origins.end())
      policy.service_origins.push_back(o);
  }
  return policy;
}

// A service with a private certificate authority (the stand-in) names its own certificate
// in the deployment: WebKit accepts exactly that certificate for the service's hosts, so the
// page's own requests (analytics, the CAPTCHA script) reach it without any check turned off.
void trust_service_certificate(WebKitWebContext* context, const context::Deployment& d) {
  if (!d.leaf_certificate) return;
  const auto trusted = platform::webview::trust_certificate_for_hosts(
      context, *d.leaf_certificate,
      {d.service_api_base, d.analytics_endpoint, d.captcha_frame_url, d.captcha_script_url, d.static_files_base,
       d.payment_checkout_origin});
  if (!trusted)
    log::warn(kTarget, "[setup] cannot read the service certificate {}: {}", d.leaf_certificate->string(),
              trusted.error());
}

}  // namespace

WindowGeometryChoice choose_initial_geometry(bool has_stored_token) {
  if (has_stored_token) return {true, 1200, 720, 760, 540, true};
  return {false, 640, 680, 640, 680, false};
}

bool dispatch_page_call(const plugins::PluginRegistry& plugins, Invocation& inv) {
  if (parse_plugin_command(inv.name)) {
    plugins::dispatch_plugin_call(plugins, inv);
    return true;
  }
  return router::invoke_handler(inv);
}

void on_tray_menu_event(AppHandle& app, const std::string& id) {
  if (id == "tray_open")
    app.show_main_window();
  else if (id == "tray_quit")
    app.request_exit(0);
}

void on_second_instance(Shell& shell, const std::vector<std::string>& arguments) {
  if (shell.plugins && shell.plugins->deep_link) shell.plugins->deep_link->handle_cli_arguments(arguments);
  shell.app->show_main_window();
}

Result<void> setup_app(Shell& shell) {
  RunningApp& app = *shell.app;

  // The keyring answers over the session bus: its lookup for step 4 runs while the steps
  // before it do their own work.
  auto stored_token = std::async(std::launch::async, [] {
    return platform::secrets::read_secret(commands::auth::secret_service_name(), commands::auth::kAuthTokenKey);
  });

  // 1. Engine data left by earlier versions.
  velquor_config::migrate_legacy_engine_data();

  // 2. The tray.
  const auto icon = context::default_window_icon();
  platform::tray::TrayOptions tray_options;
  tray_options.id = "velquor-main";
  tray_options.title = "Velquor";
  tray_options.icon = {static_cast<int>(icon.width), static_cast<int>(icon.height),
                       std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end())};
  tray_options.menu = {platform::tray::MenuEntry::item("tray_open", "打开 Velquor"),
                       platform::tray::MenuEntry::separator(),
                       platform::tray::MenuEntry::item("tray_quit", "退出 Velquor")};
  tray_options.on_activate = [&app] { app.show_main_window(); };
  tray_options.on_menu_item = [&app](const std::string& id) { on_tray_menu_event(app, id); };
  // Closed, the window goes to the tray only while a tray host shows it; else to the task bar.
  tray_options.on_host_changed = [](bool host) { platform::webview::set_close_hides(host); };
  auto tray = TRY(platform::tray::Tray::create(std::move(tray_options)));
  shell.tray = std::move(tray);

  // 3. Deep links: the links arriving later, then those the program was started with.
  // Notification clicks take the same road. The desktop entry that hands our links to us is
  // written once the window is up (step 6).
  notification::install_desktop_notifications(app, app.states().navigation, platform::application::gapplication());
  auto* deep_link = shell.plugins->deep_link;
  deep_link->listen([&app](const std::vector<std::string>& urls) {
    notification::on_deep_link_urls(app, app.states().navigation, urls);
  });
  for (const auto& url : deep_link->startup_urls())
    if (notification::handle_notification_deep_link(app, app.states().navigation, url)) app.show_main_window();

  // 4. The first geometry, from whether a login record is stored (its content is not read).
  bool has_token = false;
  auto stored = stored_token.get();
  if (!stored)
    log::warn(kTarget, "[setup] failed to inspect stored auth token: {}", stored.error());
  else
    has_token = stored->has_value();
  const auto g = choose_initial_geometry(has_token);
  log::info(kTarget, "[setup] initial window geometry has_stored_token={} size={}x{} min_size={}x{} resizable={}",
            g.has_stored_token, g.width, g.height, g.min_width, g.min_height, g.resizable);

  // 5. The page, its bridge and the main window: created hidden, then shown and focused.
  const auto& deployment = context::deployment();
  const auto& asset_scope = shell.context->config.asset_protocol_scope;
  platform::webview::runtime_asset_scope().configure(asset_scope.allow, asset_scope.deny, context::folder_variables());
  platform::webview::PageContextOptions page_options;
  const assets::AssetSource* provider =
      shell.page_assets ? shell.page_assets : static_cast<const assets::AssetSource*>(&shell.context->asset_provider);
  page_options.assets = [provider](const std::string& key) { return provider->get_asset(key); };
  page_options.policy = page_policy(deployment);
  page_options.automation = shell.automation;
  auto page = TRY(platform::webview::PageContext::create(std::move(page_options)));
  shell.page = std::move(page);
  trust_service_certificate(shell.page->context(), deployment);

  const auto* plugins = &shell.plugins->registry;
  auto bridge = TRY(platform::bridge::Bridge::create(
      {.dispatcher = [plugins](Invocation inv) { return dispatch_page_call(*plugins, inv); },
       .app = &app,
       .deployment_json = context::page_deployment_json(deployment)}));
  app.set_bridge(bridge);
  shell.page->set_ipc_handler([b = bridge](WebKitURISchemeRequest* r) { b->handle_request(r); });

  platform::webview::MainWindowOptions window_options;
  window_options.application = platform::application::gtk_application();
  window_options.context = shell.page.get();
  window_options.geometry = {g.width, g.height, g.min_width, g.min_height, g.resizable};
  window_options.icon = platform::webview::WindowIcon{std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()),
                                                      static_cast<int>(icon.width), static_cast<int>(icon.height)};
  window_options.prepare_view = [b = bridge](WebKitWebView* view) {
    b->attach(view);
    platform::webview::watch_web_process(view, crash_report::on_web_process_end);
  };
  auto window = platform::webview::create_main_window(window_options);
  if (!window) return std::unexpected(window.error());
  log::info(kTarget, "[setup] main window built, label={}", platform::webview::kMainWindowLabel);
  platform::webview::show_and_focus(*window);

  // 6. The desktop entry, icon and link handler registration: files that rarely change,
  // written off the main thread so they never delay the first paint.
  runtime::spawn_blocking([] {
    if (auto registered = notification::register_notification_identity(); !registered)
      log::warn(kTarget, "[setup] failed to register the desktop entry: {}", registered.error());
  });
  return {};
}

bool shutdown_engine_on_exit(ManagedStates& states) {
  if (!states.morvanta) return true;
  auto& morvanta = *states.morvanta;
  // No title job starts any more; the running ones end with the engine.
  commands::morvanta::close_title_jobs(*morvanta.title_jobs->lock());
  // A start still checking the engine's version and a preparation downloading Skills hold
  // the slot without an engine to close: they give up now and let go of it.
  morvanta.exiting.request_stop();
  auto slot = morvanta.client;  // a second handle to the client slot
  bool settled = true;
  {
    auto held = slot->try_lock_for(std::chrono::seconds(5));
    if (held) {
      auto client = std::exchange(**held, nullptr);
      if (client) commands::morvanta::close_engine_client(client);
    } else {
      // A command holds the slot, possibly waiting on an engine that does not answer (or a
      // start waiting on the engine it starts). Close the engines through their weak handles:
      // their pending calls fail and the process can end.
      log::warn(kTarget, "[setup] exit did not get the engine slot in time; closing the engine directly");
      commands::morvanta::close_engines_through_weak_handles(morvanta);
      settled = false;
    }
  }
  // The relays report to the application, which goes away once the event loop has returned:
  // they end with their engine and are joined here.
  if (!morvanta.relays.join_for(std::chrono::seconds(5))) {
    log::warn(kTarget, "[setup] exit: {} engine relay(s) still running", morvanta.relays.running());
    settled = false;
  }
  // So do the title jobs: a job waiting on the closed engine ends at once.
  if (!morvanta.title_tasks.join_for(std::chrono::seconds(5))) {
    log::warn(kTarget, "[setup] exit: {} title job(s) still running", morvanta.title_tasks.running());
    settled = false;
  }
  return settled;
}

}  // namespace velquor
