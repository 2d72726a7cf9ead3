#pragma once
// Crash tests: a child process runs a body whose file seam stops the process (SIGSTOP)
// at a chosen point; the parent then kills it there with SIGKILL, so no destructor and
// no clean-up runs, as in a real crash.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <iostream>

namespace velquor::testing {

// Runs `body` in a child that is killed with SIGKILL where it stops. False when the child
// ended without stopping.
inline bool run_and_kill(const std::function<void()>& body) {
  std::cout.flush();  // nothing buffered may be written twice
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, WUNTRACED);
  if (!WIFSTOPPED(status)) return false;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace velquor::testing
