/*
 * Starts the crash-report server as a child process, connects to it and keeps the connection alive
 * with pings. The order is spawn, connect, greet and compare process ids; only then are the
 * descriptor stored, the crash handler installed and the two detached threads started. The
 * heartbeat thread and say_goodbye share g_connection, whose mutex guards the goodbye flag.
 */
#include "crash_report/client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "crash_report/crash_handler.hpp"
#include "crash_report/protocol.hpp"
#include "crash_report/rendezvous.hpp"

extern char** environ;

namespace velquor::crash_report {
namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
  // Stays -1 until the handshake has succeeded; start_crash_reporting and say_goodbye both use
  // that to tell whether there is a connection.
  int fd = -1;
  pid_t server = 0;
  std::mutex mutex;
  std::condition_variable wake;
  bool goodbye = false;
};
Connection g_connection;

Result<pid_t> spawn_server(const std::filesystem::path& executable, const std::string& name) {
  std::string program = executable.string();
  std::string argument = fmt::format("{}={}", kServerSwitch, name);
  char* argv[] = {program.data(), argument.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they were added: the standard streams go to /dev/null, then
  // everything from 3 up is closed, so the server holds none of the program's files or sockets.
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // A blocked mask and ignored signals survive exec, so both are reset; otherwise the server would
  // start with whatever the calling thread had set.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // A session of its own: a terminal's or the process group's signals do not reach it, so
  // it outlives the program's crash.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno, hence strerror(rc).
  if (rc != 0) return std::unexpected(fmt::format("cannot start the server: {}", std::strerror(rc)));
  return pid;
}

// Connects to the server's socket, retrying until the deadline; fails early when the
// server has ended.
Result<int> connect_until(const std::filesystem::path& path, pid_t server, Clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy includes the terminating zero, so path and zero together must fit in sun_path (108
  // bytes on Linux).
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  for (;;) {
    // Each attempt uses a fresh socket. SOCK_SEQPACKET keeps message boundaries, which lets greet
    // treat one recv as one whole message.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(fmt::format("socket: {}", std::strerror(errno)));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    int status = 0;
    if (::waitpid(server, &status, WNOHANG) == server) return std::unexpected(std::string("the server ended"));
    // Checked after the attempt, so at least one connect is tried even when the deadline has
    // already passed.
    if (Clock::now() >= deadline) return std::unexpected(std::string("the server did not answer in time"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Result<pid_t> greet(int fd, Clock::time_point deadline) {
  HelloMessage hello;
  hello.pid = ::getpid();
  if (::send(fd, &hello, sizeof hello, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof hello))
    return std::unexpected(std::string("cannot greet the server"));
  for (;;) {
    // Recomputed on every round, so an interrupted poll does not extend the total wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::unexpected(std::string("the server did not answer in time"));
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return std::unexpected(std::string("the server did not answer in time"));
    HelloAckMessage ack;
    const ssize_t n = ::recv(fd, &ack, sizeof ack, 0);
    // A closed connection, a short message or another kind all fail this test and end the greeting
    // with an error.
    if (n == static_cast<ssize_t>(sizeof ack) && ack.kind == MessageKind::HelloAck && ack.server_pid > 0)
      return ack.server_pid;
    return std::unexpected(std::string("the server answered wrongly"));
  }
}

// Never blocks and ignores the outcome: heartbeat calls it with the mutex held, and a full socket
// buffer must not keep say_goodbye waiting for that mutex.
void send_simple(int fd, MessageKind kind) {
  SimpleMessage m;
  m.kind = kind;
  ::send(fd, &m, sizeof m, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void heartbeat() {
  std::unique_lock lock(g_connection.mutex);
  while (!g_connection.goodbye) {
    // Sent under the mutex and only while goodbye is unset, so no Ping can follow the Goodbye
    // message. An early wake-up merely sends a ping sooner.
    send_simple(g_connection.fd, MessageKind::Ping);
    g_connection.wake.wait_for(lock, std::chrono::milliseconds(kPingIntervalMs));
  }
}

}  // namespace

Result<void> start_crash_reporting(const ClientOptions& options) {
  if (g_connection.fd >= 0) return std::unexpected(std::string("crash reporting is already started"));
  // One deadline covers both connecting and greeting; time spent on the first is missing from the
  // second.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
  auto name = TRY(new_rendezvous_name());
  auto path = TRY(socket_path(name));
  auto server = spawn_server(options.executable, name);
  if (!server) return std::unexpected(server.error());
  auto fail = [&](std::string why) -> Result<void> {
    ::kill(*server, SIGKILL);
    ::waitpid(*server, nullptr, 0);
    return std::unexpected(std::move(why));
  };
  auto fd = connect_until(path, *server, deadline);
  if (!fd) return fail(fd.error());
  auto server_pid = greet(*fd, deadline);
  // The answering process must be the child started above, because that id is granted tracing and
  // is the one waited for below.
  if (!server_pid || *server_pid != *server) {
    ::close(*fd);
    return fail(server_pid ? std::string("the server is not the one started") : server_pid.error());
  }
  // Without a tracing restriction this fails harmlessly.
  ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(*server), 0, 0, 0);
  // Set before the heartbeat thread starts, since that thread reads the descriptor at once.
  g_connection.fd = *fd;
  g_connection.server = *server;
  install_crash_handler(*fd);
  std::thread(heartbeat).detach();
  // Reaps the server when it ends, so it leaves no zombie behind.
  std::thread([pid = *server] { ::waitpid(pid, nullptr, 0); }).detach();
  return {};
}

pid_t crash_server_pid() { return g_connection.server; }

void say_goodbye() {
  if (g_connection.fd < 0) return;
  {
    std::lock_guard lock(g_connection.mutex);
    if (g_connection.goodbye) return;
    g_connection.goodbye = true;
  }
  // Wakes the heartbeat thread out of its interval so that it sees the flag and ends.
  g_connection.wake.notify_all();
  send_simple(g_connection.fd, MessageKind::Goodbye);
}

}  // namespace velquor::crash_report
