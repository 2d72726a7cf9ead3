#pragma once
// The crash-report server: the mode of a process started with
// "--crash-reporter-server=<rendezvous name>". It listens on the rendezvous socket for the
// process that started it (checked by the peer's credentials), and when that process
// crashes it writes a minidump into the dump folder and sends it with a crash event to the
// intake. It ends when its client said goodbye, has gone, crashed, or was silent for the
// stale time-out (no client connecting within it included).
#include <filesystem>
#include <string>
#include <vector>

namespace velquor::crash_report {

struct ServerOptions {
  std::filesystem::path dump_dir;
};

// Runs the server of the rendezvous name; returns the process's exit code (always 0).
int run_server(const std::string& name, const ServerOptions& options);

}  // namespace velquor::crash_report
