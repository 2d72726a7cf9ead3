#pragma once
// Starts the crash-report server for this process and attaches the crash handler.
//
// The server is a second copy of the program's own executable, started with the one
// argument "--crash-reporter-server=<rendezvous name>". It listens on the rendezvous
// socket; the program connects within the connect time-out, greets it, allows it to
// trace this process (for desktops that restrict tracing to ancestors), installs the
// crash handler and sends a ping every second. On a normal end the program says goodbye.
#include <sys/types.h>

#include "utils/result.hpp"
#include <filesystem>
#include <string>

namespace velquor::crash_report {

struct ClientOptions {
  // The executable to start as the server; by default this process's own.
  std::filesystem::path executable = "/proc/self/exe";
};

// Starts and connects the server. On failure the server (if started) is ended and
// nothing is installed. Called once; the connection lasts until the process ends.
Result<void> start_crash_reporting(const ClientOptions& options = {});

// The server's process id once connected, else 0.
pid_t crash_server_pid();

// Tells the server that the program ends normally; it then ends too. Nothing when no
// server is connected.
void say_goodbye();

}  // namespace velquor::crash_report
