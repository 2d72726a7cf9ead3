#pragma once
// The registers of one x86-64 thread, taken from a signal's context (the crashing thread)
// or from ptrace (every other thread), and their minidump form.
#include <sys/ucontext.h>
#include <sys/user.h>

#include <array>
#include <cstdint>
#include <vector>

namespace velquor::crash_report {

struct ThreadRegisters {
  std::uint64_t rax = 0, rbx = 0, rcx = 0, rdx = 0, rsi = 0, rdi = 0, rbp = 0, rsp = 0;
  std::uint64_t r8 = 0, r9 = 0, r10 = 0, r11 = 0, r12 = 0, r13 = 0, r14 = 0, r15 = 0;
  std::uint64_t rip = 0, eflags = 0;
  std::uint16_t cs = 0, ss = 0, ds = 0, es = 0, fs = 0, gs = 0;
  std::uint32_t has_fp = 0;
  std::array<std::uint8_t, 512> fxsave{};  // the FXSAVE image (x87, MXCSR, XMM0-15)
};

// From a signal handler's context. Async-signal-safe.
void registers_from_context(const ucontext_t& context, ThreadRegisters& out);
// From PTRACE_GETREGS and PTRACE_GETFPREGS.
ThreadRegisters registers_from_ptrace(const user_regs_struct& regs, const user_fpregs_struct* fp);

// The minidump AMD64 thread context (1232 bytes) with control, integer, segment and
// floating-point registers.
inline constexpr std::size_t kAmd64ContextSize = 1232;
std::vector<std::uint8_t> amd64_context(const ThreadRegisters& regs);

}  // namespace velquor::crash_report
