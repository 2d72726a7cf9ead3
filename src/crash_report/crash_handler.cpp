#include "crash_report/crash_handler.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "crash_report/protocol.hpp"

namespace velquor::crash_report {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kAltStackSize = 64 * 1024;

// Set up before any crash; the handler only fills and sends it.
struct HandlerState {
  int fd = -1;
  std::atomic<int> owner{0};  // tid of the thread that reports; 0 while none does
  CrashMessage message;
};
HandlerState g_state;
std::atomic<bool> g_installed{false};

long monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1'000'000;
}

void restore_defaults() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s : kSignals) sigaction(s, &dfl, nullptr);
}

// Waits for the server's answer, at most the dump wait.
void wait_for_dump(int fd) {
  const long deadline = monotonic_ms() + kDumpWaitMs;
  for (;;) {
    const long left = deadline - monotonic_ms();
    if (left <= 0) return;
    pollfd p{fd, POLLIN, 0};
    const int rc = poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return;
    DumpDoneMessage done;
    const ssize_t n = recv(fd, &done, sizeof done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (n == sizeof done && done.kind == MessageKind::DumpDone) return;
  }
}

void on_crash(int signo, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const int tid = static_cast<int>(syscall(SYS_gettid));
  int expected = 0;
  if (!g_state.owner.compare_exchange_strong(expected, tid)) {
    if (expected != tid) {
      // Another thread reports already: this one waits for the process to end.
      for (;;) pause();
    }
    // A fault inside the report itself: give up reporting.
    restore_defaults();
    syscall(SYS_tgkill, getpid(), tid, signo);
    return;
  }
  CrashMessage& m = g_state.message;
  m.kind = MessageKind::Crash;
  m.pid = getpid();
  m.tid = tid;
  m.signo = signo;
  m.code = info ? info->si_code : 0;
  m.fault_address = info ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0;
  if (context) registers_from_context(*static_cast<const ucontext_t*>(context), m.registers);
  if (send(g_state.fd, &m, sizeof m, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof m)) wait_for_dump(g_state.fd);
  // End the process by the same signal: blocked while this handler runs, it is delivered
  // with the default action as soon as the handler returns.
  restore_defaults();
  syscall(SYS_tgkill, m.pid, tid, signo);
  errno = saved_errno;
}

}  // namespace

void add_alternate_stack() {
  void* memory = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackSize;
  if (sigaltstack(&stack, nullptr) != 0) munmap(memory, kAltStackSize);
}

void install_crash_handler(int fd) {
  if (g_installed.exchange(true)) return;
  g_state.fd = fd;
  add_alternate_stack();
  struct sigaction action {};
  action.sa_sigaction = on_crash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaction(s, &action, nullptr);
}

}  // namespace velquor::crash_report
