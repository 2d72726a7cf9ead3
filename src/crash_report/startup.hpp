#pragma once
// Crash reporting at start-up: the process-wide client, then either the server mode or
// the client's connection to a server child of its own.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::crash_report {

// Creates the process-wide client from the built-in data-source name and the release, the
// environment's settings and a CA file to trust besides the system's. An invalid name
// leaves the client unconfigured (events are dropped).
void init_client(std::string_view dsn, std::string release, std::optional<std::filesystem::path> ca_file);

// In server mode (an argument begins with "--crash-reporter-server"): tags the client's
// events as the crash reporter's, serves the process that started this one and answers
// the exit code (0). Otherwise starts the server child and attaches the crash handler,
// ignoring any failure silently, and answers none.
std::optional<int> start_crash_reporter(const std::vector<std::string>& args, const std::filesystem::path& dump_dir);

}  // namespace velquor::crash_report
