/*
 * Takes a snapshot of another process through ptrace and /proc. capture_process first stops the
 * threads, then reads the /proc texts, registers, stacks and fault memory while nothing it stopped
 * can run, and detaches before it looks at module files on disk. The parsed maps text guides the
 * later steps: it bounds each stack, the window around the fault and the list of modules.
 */
#include "crash_report/process_snapshot.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "crash_report/elf_build_id.hpp"

namespace velquor::crash_report {
namespace {

std::string read_proc_text(pid_t pid, const char* name) {
  // Binary mode, because cmdline and auxv hold NUL bytes. A file that cannot be opened gives an
  // empty string.
  std::ifstream in(fmt::format("/proc/{}/{}", pid, name), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<pid_t> list_threads(pid_t pid) {
  std::vector<pid_t> out;
  DIR* dir = ::opendir(fmt::format("/proc/{}/task", pid).c_str());
  if (!dir) return out;
  while (auto* entry = ::readdir(dir)) {
    // "." and ".." turn into 0 and are dropped by the test below.
    const int tid = std::atoi(entry->d_name);
    if (tid > 0) out.push_back(tid);
  }
  ::closedir(dir);
  return out;
}

// Stops one thread under ptrace. False when it cannot be traced (or has ended).
bool seize(pid_t tid) {
  // PTRACE_SEIZE attaches without stopping the thread; PTRACE_INTERRUPT then asks for the stop,
  // and waitpid confirms it. Registers can be read only after that.
  if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) return false;
  if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) {
    ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    return false;
  }
  int status = 0;
  // __WALL makes the wait cover threads made by clone as well as ordinary children. A wait broken
  // by a signal is repeated.
  while (::waitpid(tid, &status, __WALL) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFSTOPPED(status);
}

// Returns the bytes readable from `start` on without a gap, so the result may be shorter than
// `size`, or empty.
std::vector<std::uint8_t> read_memory(pid_t pid, std::uint64_t start, std::uint64_t size) {
  std::vector<std::uint8_t> bytes(size);
  iovec local{bytes.data(), size};
  iovec remote{reinterpret_cast<void*>(start), size};
  const ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
  if (n == static_cast<ssize_t>(size)) return bytes;
  // Fall back on the memory file, which reads what process_vm_readv may refuse.
  const int fd = ::open(fmt::format("/proc/{}/mem", pid).c_str(), O_RDONLY | O_CLOEXEC);
  // The fallback starts over from the first byte, whatever the first attempt copied.
  std::size_t got = 0;
  if (fd >= 0) {
    while (got < size) {
      const ssize_t r = ::pread(fd, bytes.data() + got, size - got, static_cast<off_t>(start + got));
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    ::close(fd);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> stack_extent(const std::vector<MapEntry>& maps, std::uint64_t sp) {
  constexpr std::uint64_t kRedZone = 128;
  const MapEntry* m = find_mapping(maps, sp);
  if (!m) return {sp, 0};
  // For sp 0x20000 in a mapping 0x10000-0x50000, the start is 0x1ff80 and the end 0x3ff80, the
  // full 128 KiB. The comparison with kRedZone keeps a tiny sp from wrapping round to a huge
  // address.
  const std::uint64_t start = std::max(m->start, sp >= kRedZone ? sp - kRedZone : 0);
  const std::uint64_t end = std::min(m->end, start + kStackBytes);
  return {start, end - start};
}

Result<ProcessSnapshot> capture_process(pid_t pid, const CrashInfo& crash) {
  ProcessSnapshot snap;
  snap.pid = pid;
  snap.crash = crash;
  // Threads may start while others are being stopped: list again until no new one shows.
  std::set<pid_t> stopped;
  // A round that stops no new thread ends the loop, and eight rounds bound it for a process that
  // keeps starting threads. A thread that could not be seized is tried again if another round
  // runs.
  for (int round = 0; round < 8; ++round) {
    bool added = false;
    for (pid_t tid : list_threads(pid)) {
      if (stopped.contains(tid)) continue;
      if (seize(tid)) {
        stopped.insert(tid);
        added = true;
      }
    }
    if (!added) break;
  }
  // Without the crashing thread the dump has no subject, so the threads already stopped are
  // released before failing.
  if (!stopped.contains(crash.tid)) {
    for (pid_t tid : stopped) ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    return std::unexpected(fmt::format("cannot trace process {}: {}", pid, std::strerror(errno)));
  }

  snap.maps = read_proc_text(pid, "maps");
  snap.status = read_proc_text(pid, "status");
  snap.cmdline = read_proc_text(pid, "cmdline");
  snap.auxv = read_proc_text(pid, "auxv");
  const auto maps = parse_maps(snap.maps);

  auto add_thread = [&](pid_t tid, const ThreadRegisters& regs) {
    ThreadSnapshot t;
    t.tid = tid;
    t.registers = regs;
    const auto [start, size] = stack_extent(maps, regs.rsp);
    if (size > 0) t.stack = {start, read_memory(pid, start, size)};
    // A thread whose stack pointer lies in no mapping is still kept, with an empty stack.
    snap.threads.push_back(std::move(t));
  };
  // Added before the loop, which skips it, so that it comes first and keeps the registers from the
  // time of the fault.
  add_thread(crash.tid, crash.registers);
  for (pid_t tid : stopped) {
    if (tid == crash.tid) continue;
    user_regs_struct regs{};
    user_fpregs_struct fp{};
    // A thread whose general registers cannot be read is left out; one lacking only floating-point
    // state is kept.
    if (::ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) continue;
    const bool has_fp = ::ptrace(PTRACE_GETFPREGS, tid, nullptr, &fp) == 0;
    add_thread(tid, registers_from_ptrace(regs, has_fp ? &fp : nullptr));
  }
  // The memory around the fault, when it is mapped.
  if (const MapEntry* m = find_mapping(maps, crash.address)) {
    // The window is counted from the clamped start: address 0x5000 in a mapping 0x4f00-0x6000
    // gives 0x4f00-0x5300, 1024 bytes with 256 before the fault.
    const std::uint64_t start = std::max(m->start, crash.address >= 512 ? crash.address - 512 : 0);
    const std::uint64_t end = std::min(m->end, start + 1024);
    auto bytes = read_memory(pid, start, end - start);
    if (!bytes.empty()) snap.extra_memory.push_back({start, std::move(bytes)});
  }
  // Every read of the process's registers and memory has to come before this. The module step
  // below needs only `maps` and the files on disk.
  for (pid_t tid : stopped) ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);

  // Modules: the mapped ELF images, with their build ids.
  for (auto& range : mapped_files(maps)) {
    std::uint8_t head[4] = {};
    const int fd = ::open(range.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const bool elf = ::pread(fd, head, sizeof head, 0) == sizeof head && looks_like_elf(head);
    ::close(fd);
    if (!elf) continue;
    snap.modules.push_back({range, elf_build_id_of_file(range.path).value_or(std::vector<std::uint8_t>{})});
  }
  return snap;
}

}  // namespace velquor::crash_report
