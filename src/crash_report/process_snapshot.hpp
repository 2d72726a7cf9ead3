#pragma once
// What a dump holds of a crashed process, taken while all its threads are stopped under
// ptrace: each thread's registers and the top of its stack, the mapped modules with their
// build ids, the memory around the fault and a few /proc texts.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "utils/result.hpp"
#include "crash_report/process_maps.hpp"
#include "crash_report/registers.hpp"

namespace velquor::crash_report {

struct CrashInfo {
  pid_t tid = 0;
  int signo = 0;
  int code = 0;
  std::uint64_t address = 0;
  ThreadRegisters registers;  // at the fault
};

struct MemoryRange {
  std::uint64_t start = 0;
  std::vector<std::uint8_t> bytes;
};

struct ThreadSnapshot {
  pid_t tid = 0;
  ThreadRegisters registers;
  MemoryRange stack;
};

struct ModuleSnapshot {
  ModuleRange range;
  std::vector<std::uint8_t> build_id;  // empty when the file has none
};

struct ProcessSnapshot {
  pid_t pid = 0;
  CrashInfo crash;
  std::vector<ThreadSnapshot> threads;  // the crashing thread first
  std::vector<ModuleSnapshot> modules;
  std::vector<MemoryRange> extra_memory;  // around the fault address
  std::string maps, status, cmdline, auxv;
};

// The most of a thread's stack a dump keeps, from its stack pointer up.
inline constexpr std::uint64_t kStackBytes = 128 * 1024;

// Stops every thread of `pid` with ptrace, reads what the dump needs and lets them go
// again. The crashing thread's registers come from `crash` (under ptrace it sits in the
// crash handler). Fails when the process cannot be traced.
Result<ProcessSnapshot> capture_process(pid_t pid, const CrashInfo& crash);

// The part of a thread's stack a dump keeps: from just below the stack pointer (the red
// zone included) to the end of its mapping, at most kStackBytes. Start and size; size 0
// when the pointer lies in no mapping.
std::pair<std::uint64_t, std::uint64_t> stack_extent(const std::vector<MapEntry>& maps, std::uint64_t sp);

}  // namespace velquor::crash_report
