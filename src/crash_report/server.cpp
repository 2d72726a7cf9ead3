/*
 * Runs the process that watches its parent over a Unix socket and reports the parent's crash.
 * run_server binds the socket, lets accept_parent pick out the parent, then reads messages until a
 * goodbye, a crash, a closed connection or a silence past the deadline. A crash goes to
 * report_crash, which writes the dump, answers the client and only then uploads. One steady-clock
 * deadline bounds each wait, and each message long enough to hold a kind renews it.
 */
#include "crash_report/server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "crash_report/event.hpp"
#include "crash_report/minidump_writer.hpp"
#include "crash_report/process_snapshot.hpp"
#include "crash_report/protocol.hpp"
#include "crash_report/rendezvous.hpp"
#include "crash_report/reporter.hpp"
#include "utils/log.hpp"
#include "utils/unique_fd.hpp"

namespace velquor::crash_report {
namespace {

constexpr const char* kServerTarget = "velquor::crash_report";

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds and gives 0 for a deadline that has passed: 1.6 ms left
// becomes 1, 0.6 ms becomes 0. A negative value must not come out, because poll takes it as a wait
// without end.
int ms_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the parent to connect until the deadline. Peers that are not the parent
// (another process of the user) are turned away.
std::optional<int> accept_parent(int listener, pid_t parent, Clock::time_point deadline) {
  for (;;) {
    // Worked out again each round from the fixed deadline, so interrupted polls and peers turned
    // away do not lengthen the wait.
    const int left = ms_until(deadline);
    if (left == 0) return std::nullopt;
    pollfd p{listener, POLLIN, 0};
    const int rc = ::poll(&p, 1, left);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return std::nullopt;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The kernel fills these in from the connecting process, so they do not depend on anything the
    // peer sends. Both the user and the pid have to match.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid() && peer.pid == parent)
      return fd;
    ::close(fd);
  }
}

void report_crash(int fd, pid_t client, const CrashMessage& message, const ServerOptions& options) {
  CrashInfo crash{message.tid, message.signo, message.code, message.fault_address, message.registers};
  // Stays empty when the capture or the writing fails; the crash event is still sent then, with an
  // empty dump name and no file.
  std::optional<std::filesystem::path> dump;
  if (auto snapshot = capture_process(client, crash)) {
    if (auto written = write_dump_file(options.dump_dir, build_minidump(*snapshot, this_system()))) dump = *written;
  }
  // The crashed process may go now; the upload needs it no longer.
  DumpDoneMessage done;
  // Tells the client whether a dump file exists. The answer goes out before the upload, which may
  // take up to send's default time-out of 30 seconds.
  done.written = dump ? 1 : 0;
  ::send(fd, &done, sizeof done, MSG_NOSIGNAL);

  auto& reporter = Reporter::global();
  CrashFacts facts{client,       message.tid,           message.signo,
                   message.code, message.fault_address, dump ? dump->filename().string() : std::string()};
  if (auto sent = reporter.send(crash_event(reporter.scope(), facts), dump); !sent)
    log::warn(kServerTarget, "[crash-report] {}", sent.error());
}

}  // namespace

int run_server(const std::string& name, const ServerOptions& options) {
  // Read before any waiting: if the parent ends later, getppid would name whichever process
  // adopted this one.
  const pid_t parent = ::getppid();
  const auto stale_deadline = [] { return Clock::now() + std::chrono::milliseconds(kStaleTimeoutMs); };
  auto path = socket_path(name);
  if (!path) return 0;
  utils::UniqueFd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return 0;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The + 1 copies the terminating zero as well.
  std::memcpy(address.sun_path, path->c_str(), path->native().size() + 1);
  ::umask(0077);
  // The umask above comes first so that bind creates the socket file without access for group or
  // others. It stays in force for files this process creates later.
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 0;
  const bool listening = ::listen(listener.get(), 4) == 0;
  auto accepted = listening ? accept_parent(listener.get(), parent, stale_deadline()) : std::nullopt;
  ::unlink(path->c_str());  // nobody else is to connect
  if (!accepted) return 0;
  utils::UniqueFd connection(*accepted);

  // The greeting comes first; then pings, a goodbye or a crash.
  auto deadline = stale_deadline();
  bool greeted = false;
  for (;;) {
    pollfd p{connection.get(), POLLIN, 0};
    const int rc = ::poll(&p, 1, ms_until(deadline));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return 0;  // silent for too long
    CrashMessage message;
    // A sequenced-packet socket keeps message boundaries, so one recv returns one message and n
    // can be compared with the size of the struct its kind calls for.
    const ssize_t n = ::recv(connection.get(), &message, sizeof message, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;  // the client has gone
    // Too short to hold a kind, so message.kind must not be read; the deadline is not renewed
    // either.
    if (n < static_cast<ssize_t>(sizeof(MessageKind))) continue;
    deadline = stale_deadline();
    switch (message.kind) {
      case MessageKind::Hello: {
        // Inside the switch, continue goes on with the outer loop. A second greeting or one of the
        // wrong size gets no answer.
        if (greeted || n != sizeof(HelloMessage)) continue;
        greeted = true;
        HelloAckMessage ack;
        ack.server_pid = ::getpid();
        ::send(connection.get(), &ack, sizeof ack, MSG_NOSIGNAL);
        break;
      }
      case MessageKind::Goodbye:
        return 0;
      case MessageKind::Crash:
        // A crash counts only after the greeting, and its pid has to be the parent's, since that
        // is the process report_crash captures.
        if (!greeted || n != sizeof(CrashMessage) || message.pid != parent) continue;
        report_crash(connection.get(), parent, message, options);
        return 0;
      // Any other kind, a ping for instance, has done its work by renewing the deadline above.
      default:
        break;
    }
  }
}

}  // namespace velquor::crash_report
