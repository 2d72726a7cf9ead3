#include "platform/process/child_process.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
extern "C" {  // the header lacks C++ linkage markers in this glibc
#include <sys/pidfd.h>
}
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/glib_error.hpp"
#include "platform/object_ref.hpp"

namespace velquor::platform {

namespace {

void child_setup(gpointer) { setpgid(0, 0); }

struct Pipe {
  int read = -1;
  int write = -1;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return Pipe{fds[0], fds[1]};
}

// Ends the child's whole process group when this process ends, however it ends (a crash or
// SIGKILL included). A small copy of this process joins the group and waits on a pipe whose
// only writing end we hold; the kernel closes that end when we are gone, and the watcher
// then kills the group, itself included. As a member it also keeps the group's id in use, so
// the id can never name another group. Nothing depends on which thread started the child.
struct GroupWatcher {
  int pid = -1;
  int write_fd = -1;
};

GroupWatcher start_group_watcher(int group) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on: this is a copy of a threaded process.
    const int read_fd = fds[0];
    if (read_fd > 0) ::close_range(0, static_cast<unsigned>(read_fd) - 1, 0);
    ::close_range(static_cast<unsigned>(read_fd) + 1, ~0U, 0);
    if (::setpgid(0, group) != 0) ::_exit(0);  // the group is gone already
    char byte;
    for (;;) {
      const ssize_t n = ::read(read_fd, &byte, 1);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    ::kill(-group, SIGKILL);
    ::_exit(0);
  }
  ::close(fds[0]);
  return {pid, fds[1]};
}

}  // namespace

struct ChildProcess::Subprocess {
  GObjectRef<GSubprocess> object;
};

Result<ChildProcess::Started> ChildProcess::start(const Options& options) {
  GSubprocessFlags flags = G_SUBPROCESS_FLAGS_NONE;
  if (!options.pipe_stdin) flags = static_cast<GSubprocessFlags>(flags | G_SUBPROCESS_FLAGS_STDIN_INHERIT);
  g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(flags);
  Started started;
  auto give_pipe = [&](bool wanted, bool child_reads, UniqueFd& ours,
                       void (*take)(GSubprocessLauncher*, gint)) -> Result<void> {
    if (!wanted) return {};
    auto pipe = TRY(make_pipe());
    if (child_reads) {
      take(launcher, pipe.read);
      ours = UniqueFd(pipe.write);
    } else {
      take(launcher, pipe.write);
      ours = UniqueFd(pipe.read);
    }
    return {};
  };
  for (auto step : {give_pipe(options.pipe_stdin, true, started.stdin_fd, g_subprocess_launcher_take_stdin_fd),
                    give_pipe(options.pipe_stdout, false, started.stdout_fd, g_subprocess_launcher_take_stdout_fd),
                    give_pipe(options.pipe_stderr, false, started.stderr_fd, g_subprocess_launcher_take_stderr_fd)}) {
    if (!step) return std::unexpected(step.error());
  }
  if (options.environment) {
    std::vector<const char*> envp;
    for (const auto& entry : *options.environment) envp.push_back(entry.c_str());
    envp.push_back(nullptr);
    g_subprocess_launcher_set_environ(launcher, const_cast<gchar**>(envp.data()));
  }
  if (options.own_process_group) g_subprocess_launcher_set_child_setup(launcher, child_setup, nullptr, nullptr);
  std::vector<const char*> argv;
  for (const auto& arg : options.argv) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  auto subprocess = adopt_ref(g_subprocess_launcher_spawnv(launcher, argv.data(), &error));
  g_clear_object(&launcher);  // closes the child's ends of the pipes
  if (!subprocess) return std::unexpected(take_error(error));
  const char* identifier = g_subprocess_get_identifier(subprocess.get());
  const int pid = identifier ? std::atoi(identifier) : -1;
  const int pidfd = pid > 0 ? pidfd_open(pid, 0) : -1;
  started.child.reset(new ChildProcess(std::unique_ptr<Subprocess>(new Subprocess{std::move(subprocess)}), pid, pidfd,
                                       options.own_process_group));
  if (options.own_process_group && pid > 0) {
    const auto watcher = start_group_watcher(pid);
    started.child->watcher_pid_ = watcher.pid;
    started.child->watcher_fd_ = watcher.write_fd;
  }
  return started;
}

ChildProcess::ChildProcess(std::unique_ptr<Subprocess> subprocess, int pid, int pidfd, bool group)
    : subprocess_(std::move(subprocess)), pid_(pid), pidfd_(pidfd), group_(group) {}

ChildProcess::~ChildProcess() {
  if (!has_exited()) kill();
  // Whatever the child left in its group ends with it: the watcher kills the group and ends.
  if (watcher_fd_ >= 0) ::close(watcher_fd_);
  if (watcher_pid_ > 0) {
    while (::waitpid(watcher_pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool ChildProcess::has_exited() const { return wait_for(std::chrono::milliseconds(0)); }

bool ChildProcess::wait_for(std::chrono::milliseconds limit) const {
  if (pidfd_ < 0) return g_subprocess_get_identifier(subprocess_->object.get()) == nullptr;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{pidfd_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(std::max<long>(0, left.count())));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool ChildProcess::kill() const {
  if (pid_ <= 0) return false;
  if (group_ && ::kill(-pid_, SIGKILL) == 0) return true;
  if (pidfd_ >= 0) return pidfd_send_signal(pidfd_, SIGKILL, nullptr, 0) == 0;
  return ::kill(pid_, SIGKILL) == 0;
}

std::optional<ExitStatus> ChildProcess::exit_status(std::chrono::milliseconds limit) const {
  if (!wait_for(limit)) return std::nullopt;
  GSubprocess* subprocess = subprocess_->object.get();
  // GLib reaps the child on its own worker thread; give it a moment after the exit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (g_subprocess_get_identifier(subprocess) != nullptr) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ExitStatus status;
  if (g_subprocess_get_if_exited(subprocess)) {
    status.exited = true;
    status.code = g_subprocess_get_exit_status(subprocess);
  } else if (g_subprocess_get_if_signaled(subprocess)) {
    status.signal = g_subprocess_get_term_sig(subprocess);
  }
  return status;
}

std::string describe_exit_status(const ExitStatus& status) {
  if (status.exited) return "exit code: " + std::to_string(status.code);
  return "signal: " + std::to_string(status.signal);
}

}  // namespace velquor::platform
