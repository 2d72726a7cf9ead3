// The executable: the crash-report server when started as one, otherwise the loader of the
// desktop program (desktop_module.hpp).
#include <csignal>
#include <string>
#include <vector>

#include "desktop_module.hpp"
#include "process_start.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (velquor::is_crash_reporter_server(args)) {
    std::signal(SIGPIPE, SIG_IGN);
    const auto served = velquor::start_crash_reporting(args);
    return served && *served ? **served : 0;
  }
  return velquor::run_desktop_module(argc, argv);
}
