/*
 * Sets up the process's Reporter and then chooses between serving a parent and starting a server
 * child. init_client has to come first in both modes, because the server sends its report through
 * the Reporter of its own process.
 */
#include "crash_report/startup.hpp"

#include "crash_report/client.hpp"
#include "crash_report/rendezvous.hpp"
#include "crash_report/reporter.hpp"
#include "crash_report/server.hpp"
#include "utils/log.hpp"

namespace velquor::crash_report {

void init_client(std::string_view dsn, std::string release, std::optional<std::filesystem::path> ca_file) {
  auto parsed = parse_dsn(dsn);
  if (!parsed) return;
  auto settings = client_settings(std::move(*parsed), std::move(release));
  settings.ca_file = std::move(ca_file);
  Reporter::global().configure(std::move(settings));
}

std::optional<int> start_crash_reporter(const std::vector<std::string>& args, const std::filesystem::path& dump_dir) {
  if (auto name = rendezvous_name(args)) {
    // Set before run_server, which returns only when serving is over, so the crash event built
    // there carries it.
    Reporter::global().set_extra("event.process", "crash-reporter");
    return run_server(*name, {dump_dir});
  }
  (void)start_crash_reporting();
  return std::nullopt;
}

}  // namespace velquor::crash_report
