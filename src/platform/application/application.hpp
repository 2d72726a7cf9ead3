#pragma once
// The process's application object: a GtkApplication with the id "cn.velquor" that keeps
// one instance per user session.
//
// The first start becomes the primary instance: GTK is initialised, on_startup runs (the
// program's set-up step) and the main loop runs until request_exit(), with or without a
// window. A later start (while the first runs) hands its arguments and working directory
// over the session bus to the first, where on_second_instance runs, and exits with code 0 at
// once. Without a reachable session bus every start runs alone.
//
// Arguments are never interpreted here: whatever follows the program path (--automation,
// velquor://session/..., --help, --, anything) reaches startup_arguments() and
// on_second_instance exactly as given.
//
// Everything but request_exit() belongs to the main thread.
#include "utils/result.hpp"
#include <functional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GApplication GApplication;
typedef struct _GtkApplication GtkApplication;

namespace velquor::platform::application {

inline constexpr std::string_view kApplicationId = "cn.velquor";

struct Callbacks {
  // Primary instance only, once GTK is ready and before any event is handled. An error is
  // fatal: "Failed to setup app: <error>" goes to the error stream and run() returns 1.
  std::function<Result<void>()> on_startup;
  // In the primary instance when the program is started again: the new start's arguments
  // (program path first) and its working directory (empty when it sent none).
  std::function<void(const std::vector<std::string>& arguments, const std::string& working_directory)>
      on_second_instance;
  // Once, on the main thread, after the main loop has ended following a successful start-up
  // and before run() returns.
  std::function<void()> on_exit;
};

// Runs the application and returns the process's exit code: the code given to
// request_exit() in the primary instance, 0 in a start that handed over to a running
// instance, 1 when start-up failed. An error when the application could not be built (the
// session bus is reachable but refused its registration, or the primary instance could not
// open a display): then nothing of it ran, and GLib and GTK wrote nothing of their own
// about it.
Result<int> run(int argc, char** argv, Callbacks callbacks);

// Ends the main loop of the running primary instance; run() then returns `code`. Safe from
// any thread; ignored when no application runs.
void request_exit(int code);

// The running application (for GNotification and the like), or null outside run().
GApplication* gapplication();
// The same object as a GtkApplication (for its windows), or null outside run().
GtkApplication* gtk_application();

// This process's own arguments (program path first), as given to run().
const std::vector<std::string>& startup_arguments();

}  // namespace velquor::platform::application
