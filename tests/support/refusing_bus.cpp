/*
 * Writes a bus configuration, starts dbus-daemon on it and reads the address the daemon prints
 * into a pipe. A failure along the way leaves the address empty, and the destructor ends whatever
 * daemon was started.
 */
#include "support/refusing_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

extern char** environ;

namespace velquor::testing {

RefusingBus::RefusingBus(const std::string& refused_name) {
  const auto config = dir_ / "bus.conf";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the daemon reads it. The mandatory policy is applied after the default one, so its deny
  // wins over the general permission to own names.
  std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << dir_.path().string()
                        << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <policy context="mandatory">
    <deny own=")" << refused_name
                        << R"("/>
  </policy>
</busconfig>
)";
  int fds[2];
  if (::pipe(fds) != 0) return;
  const std::string config_arg = "--config-file=" + config.string();
  // The child inherits the pipe's write end under the same number, since it is not marked
  // close-on-exec.
  const std::string print_arg = "--print-address=" + std::to_string(fds[1]);
  // Without forking, the daemon keeps the pid that the destructor signals and waits for.
  std::string program = "dbus-daemon", nofork = "--nofork";
  char* argv[] = {program.data(), const_cast<char*>(config_arg.c_str()), const_cast<char*>(print_arg.c_str()),
                  nofork.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(fds[0]);
    return;
  }
  // The daemon prints its address once it listens; it is given 10 seconds.
  std::string line;
  // One deadline covers all reads: if the first part of the line takes 3 seconds, about 7 remain
  // for the rest.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pollfd p{fds[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    // The parent has closed its own write end, so a daemon that exits early shows up here as end
    // of file instead of using up the time limit.
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (const auto end_of_line = line.find('\n'); end_of_line != std::string::npos)
    address_ = line.substr(0, end_of_line);
}

RefusingBus::~RefusingBus() {
  // The guard matters beyond skipping work: kill with pid -1 would signal every process the test
  // may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

}  // namespace velquor::testing
