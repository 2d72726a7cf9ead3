#include "run.hpp"

#include <csignal>
#include <cstdio>
#include <optional>

#include "context/app_context.hpp"
#include "context/deployment.hpp"
#include "crash_report/client.hpp"
#include "crash_report/reporter.hpp"
#include "platform/application/application.hpp"
#include "plugins/hotswap/hotswap_plugin.hpp"
#include "plugins/registration.hpp"
#include "plugins/updater/installation.hpp"
#include "runtime/main_thread.hpp"
#include "runtime/task_pool.hpp"
#include "setup_app.hpp"
#include "process_start.hpp"
#include "startup.hpp"
#include "utils/log.hpp"

namespace velquor {
namespace {

// Start-up cannot go on: the reason goes to the log (once it is open), the crash-report
// client and the error stream, and the process ends.
[[noreturn]] void stop(const std::string& text, int code = 101) {
  log::error("velquor", "{}", text);
  // The crash-report client records the reason (briefly: the program is ending).
  auto& reporter = crash_report::Reporter::global();
  auto event = reporter.new_event("fatal", "native");
  event["message"] = text;
  (void)reporter.send(event, std::nullopt, std::chrono::seconds(2));
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace

int run(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  runtime::mark_main_thread();
  const std::vector<std::string> args(argv, argv + argc);

  // 1-3. Release name; the crash-report client; then either the crash-report server (this
  // process serves the one that started it and ends) or the server child of this one.
  auto crash_reporting = start_crash_reporting(args);
  if (!crash_reporting) stop(crash_reporting.error(), 1);
  if (*crash_reporting) return **crash_reporting;

  // 4. The application context, built on a thread with a large stack.
  std::optional<context::AppContext> app_context;
  bool context_failed = false;
  auto thread = run_on_large_stack([&] {
    try {
      app_context.emplace(context::build_app_context(assets::embedded_provider()));
    } catch (...) {
      context_failed = true;
    }
  });
  if (!thread) stop("unable to create thread with 8MiB stack: " + thread.error());
  if (context_failed || !app_context) stop("error: creating the application context failed", 101);
  app_context->asset_provider.setup();

  // 5. Interface hot swap: an applied, verified bundle over the embedded page.
  auto hotswap = plugins::hotswap::initialize_hotswap(*app_context, context::deployment().ca_bundle);
  if (!hotswap) stop("failed to initialize hotswap: " + hotswap.error());
  // A version an update installed has started: the one it replaced may go.
  plugins::updater::finish_installed_update(app_context->config.version);

  // 7. Plugins, in their fixed order (the log plugin opens the log file).
  auto plugins = plugins::register_plugins(*app_context, args, std::nullopt, *hotswap);

  // 6, 8-11. Managed states.
  auto states = create_managed_states();
  if (!states) stop(states.error());

  Shell shell;
  shell.context = &*app_context;
  shell.plugins = &plugins;
  shell.page_assets = &(*hotswap)->source();
  shell.app = std::make_unique<RunningApp>(std::move(*states));
  for (const auto& a : args)
    if (a == "--automation") shell.automation = true;

  // 12-14. The router is reached through the bridge of the set-up step; build and run.
  platform::application::Callbacks callbacks;
  callbacks.on_startup = [&shell] { return setup_app(shell); };
  callbacks.on_second_instance = [&shell](const std::vector<std::string>& arguments, const std::string&) {
    on_second_instance(shell, arguments);
  };
  bool settled = true;
  callbacks.on_exit = [&shell, &settled] { settled = shutdown_engine_on_exit(shell.app->states()); };
  const auto built = platform::application::run(argc, argv, std::move(callbacks));
  if (!built) stop("error while building Velquor: " + built.error());
  const int code = *built;
  // Engine starts and stops run on threads of their own and use the application: once the
  // engine is closed they end at once, and they end before the application goes.
  if (!runtime::own_threads().join_for(std::chrono::seconds(5))) settled = false;
  if (!settled) {
    // Something that uses the application outlasted the exit's bounded waits: the
    // application and its states stay until the process ends instead of going from under it.
    log::warn("velquor", "[setup] exit: work still running; the application state is kept until the process ends");
    (void)shell.app.release();
  }
  crash_report::say_goodbye();
  log::close_file();
  return code;
}

}  // namespace velquor
