/*
 * Ends or restarts the program when the page asks. Both commands answer the page first and then
 * ask the application to exit; a restart also arms an exit handler that replaces the ending
 * process with a new start, passing on the start-up arguments. The executable's path is shared
 * state behind a mutex.
 */
#include "plugins/process/process_plugin.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/application/application.hpp"
#include "plugins/args.hpp"
#include "utils/log.hpp"

namespace velquor::plugins::process {
namespace {

constexpr const char* kTarget = "velquor::plugins::process";

std::mutex restart_mutex;
std::string restart_executable = "/proc/self/exe";

void restart_now() {
  std::string executable;
  {
    std::lock_guard lock(restart_mutex);
    executable = restart_executable;
  }
  const auto& args = platform::application::startup_arguments();
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // Without stored arguments the new program still gets a name as its first argument; the null
  // after it ends the array, as execv requires.
  if (argv.empty()) argv.push_back(const_cast<char*>("velquor"));
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  // Only reached when the new start failed; the process ends as it was going to.
}

}  // namespace

void set_restart_executable(const std::filesystem::path& executable) {
  std::lock_guard lock(restart_mutex);
  restart_executable = executable.string();
}

void arm_restart_at_exit() {
  static std::once_flag once;
  // Repeated restart requests register the handler once. An atexit handler cannot be removed, so
  // once armed it runs at the next normal exit.
  std::call_once(once, [] { std::atexit(restart_now); });
}

bool ProcessPlugin::handle(std::string_view command, Invocation& inv, const context::CallScope&) {
  Args args(inv, command);
  if (command == "exit") {
    std::int64_t code = 0;
    if (args.has("code")) {
      auto given = args.integer("code");
      if (!given) return inv.reply.err(given.error()), true;
      // Checked in 64 bits before the cast to int below: 2147483648 is refused instead of turning
      // negative.
      if (*given < INT_MIN || *given > INT_MAX)
        return inv.reply.err(args.error("code", "exit code out of range")), true;
      code = *given;
    }
    velquor::log::info(kTarget, "[process] exit requested by the page, code {}", code);
    inv.reply.ok(Json(nullptr));
    if (inv.app) inv.app->request_exit(static_cast<int>(code));
    return true;
  }
  if (command == "restart") {
    velquor::log::info(kTarget, "[process] restart requested by the page");
    arm_restart_at_exit();
    inv.reply.ok(Json(nullptr));
    if (inv.app) inv.app->request_exit(0);
    return true;
  }
  return false;
}

}  // namespace velquor::plugins::process
