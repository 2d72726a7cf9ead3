#pragma once
// A child process started through GIO's GSubprocess, with the standard streams we ask
// for handed back as plain file descriptors that we own. The child gets a process group
// of its own, so killing it also ends the commands it started, and that group never
// outlives this process: it ends when the child is released or when this process ends in
// any way, a crash or SIGKILL included. Exit is observed through
// a pidfd (poll without reaping); GLib reaps the child. Releasing a child that still
// runs kills it.
#include <chrono>
#include "utils/result.hpp"
#include "utils/unique_fd.hpp"
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velquor::platform {

using utils::UniqueFd;

struct ExitStatus {
  bool exited = false;  // normal exit with `code`; otherwise ended by `signal`
  int code = 0;
  int signal = 0;
};

class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::optional<std::vector<std::string>> environment;  // "NAME=value"; none: inherit ours
    bool pipe_stdin = false;                              // otherwise inherited
    bool pipe_stdout = true;
    bool pipe_stderr = true;
    bool own_process_group = true;
  };

  struct Started {
    std::unique_ptr<ChildProcess> child;
    UniqueFd stdin_fd;   // our writing end, when piped
    UniqueFd stdout_fd;  // our reading ends, when piped
    UniqueFd stderr_fd;
  };

  // Error: the system's description of why the process could not be started.
  static Result<Started> start(const Options& options);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  // Without waiting: has the process ended?
  bool has_exited() const;
  // Waits at most `limit` for the process to end; true when it has.
  bool wait_for(std::chrono::milliseconds limit) const;
  // SIGKILL to the process group (or the process). False when the signal could not be sent.
  bool kill() const;
  // The exit status once the process has ended and been reaped; waits at most `limit`.
  std::optional<ExitStatus> exit_status(std::chrono::milliseconds limit) const;

 private:
  struct Subprocess;  // the GSubprocess, owned
  ChildProcess(std::unique_ptr<Subprocess> subprocess, int pid, int pidfd, bool group);
  std::unique_ptr<Subprocess> subprocess_;
  int pid_;
  int pidfd_;
  bool group_;
  // The watcher that ends the group with this process (see child_process.cpp).
  int watcher_pid_ = -1;
  int watcher_fd_ = -1;
};

// "exit code: N" or "signal: N".
std::string describe_exit_status(const ExitStatus& status);

}  // namespace velquor::platform
