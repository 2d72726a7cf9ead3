/*
 * Sets up crash reporting at process start: it builds the release name, reads the deployment
 * values, gives both to the crash client and only then starts the reporter, whose result it passes
 * on unchanged.
 */
#include "process_start.hpp"

#include <fmt/format.h>

#include "context/deployment.hpp"
#include "crash_report/startup.hpp"
#include "platform/folders.hpp"

namespace velquor {

const std::string& init_release_name() {
  // Built on the first call; the returned reference stays valid afterwards.
  static const std::string name = fmt::format("velquor@{}", VELQUOR_VERSION);
  return name;
}

bool is_crash_reporter_server(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a.starts_with("--crash-reporter-server")) return true;
  return false;
}

Result<std::optional<int>> start_crash_reporting(const std::vector<std::string>& args) {
  init_release_name();
  const auto& deployment = context::deployment_status();
  if (!deployment) {
    // Checked only when the deployment values are invalid, as valid ones take the same path below
    // in both modes.
    if (is_crash_reporter_server(args)) return std::optional<int>(0);
    return std::unexpected(deployment.error());
  }
  crash_report::init_client(deployment->crash_report_dsn, init_release_name(), deployment->ca_bundle);
  return crash_report::start_crash_reporter(args, platform::folders::crash_dump_dir());
}

}  // namespace velquor
