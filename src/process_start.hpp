#pragma once
// The first steps of every start of the executable, in both of its modes: the release name
// and the crash-report client, then either the crash-report server or its child.
#include <optional>
#include <string>
#include <vector>

#include "utils/result.hpp"

namespace velquor {

// "velquor@0.11.1", computed once per process.
const std::string& init_release_name();

// True when the process was started as the crash-report server: any argument begins
// with "--crash-reporter-server".
bool is_crash_reporter_server(const std::vector<std::string>& args);

// The release name, the crash-report client, then in server mode the serving of the process
// that started this one (answers its exit code), otherwise the start of this process's
// server child (answers none). Fails with the deployment's error text when the deployment
// values are invalid; the server then ends quietly with 0.
Result<std::optional<int>> start_crash_reporting(const std::vector<std::string>& args);

}  // namespace velquor
