/*
 * Brings the registers of a thread from two sources into one ThreadRegisters and lays that out as
 * a minidump context. registers_from_context fills a caller's record from a signal context,
 * registers_from_ptrace returns a new one, and amd64_context turns either into bytes at fixed
 * offsets. The has_fp field links them: it is set only when a floating-point image was copied, and
 * it decides whether the context announces one.
 */
#include "crash_report/registers.hpp"

#include <cstring>

namespace velquor::crash_report {
namespace {

// Writes as many bytes as T has, so the argument's type sets the field's width. There is no bounds
// check: the caller keeps offset plus size inside `out`. The copy by memcpy needs no alignment.
template <typename T>
void put(std::vector<std::uint8_t>& out, std::size_t offset, T value) {
  std::memcpy(out.data() + offset, &value, sizeof value);
}

}  // namespace

// Works only on memory the caller provides and allocates nothing, as a signal handler requires.
// Fields it does not assign keep their values in `out`, and has_fp is set but not cleared, so pass
// a fresh record.
void registers_from_context(const ucontext_t& context, ThreadRegisters& out) {
  const auto* g = context.uc_mcontext.gregs;
  out.rax = static_cast<std::uint64_t>(g[REG_RAX]);
  out.rbx = static_cast<std::uint64_t>(g[REG_RBX]);
  out.rcx = static_cast<std::uint64_t>(g[REG_RCX]);
  out.rdx = static_cast<std::uint64_t>(g[REG_RDX]);
  out.rsi = static_cast<std::uint64_t>(g[REG_RSI]);
  out.rdi = static_cast<std::uint64_t>(g[REG_RDI]);
  out.rbp = static_cast<std::uint64_t>(g[REG_RBP]);
  out.rsp = static_cast<std::uint64_t>(g[REG_RSP]);
  out.r8 = static_cast<std::uint64_t>(g[REG_R8]);
  out.r9 = static_cast<std::uint64_t>(g[REG_R9]);
  out.r10 = static_cast<std::uint64_t>(g[REG_R10]);
  out.r11 = static_cast<std::uint64_t>(g[REG_R11]);
  out.r12 = static_cast<std::uint64_t>(g[REG_R12]);
  out.r13 = static_cast<std::uint64_t>(g[REG_R13]);
  out.r14 = static_cast<std::uint64_t>(g[REG_R14]);
  out.r15 = static_cast<std::uint64_t>(g[REG_R15]);
  out.rip = static_cast<std::uint64_t>(g[REG_RIP]);
  out.eflags = static_cast<std::uint64_t>(g[REG_EFL]);
  // REG_CSGSFS packs cs, gs and fs in its low three 16-bit words.
  const auto csgsfs = static_cast<std::uint64_t>(g[REG_CSGSFS]);
  // A packed value of 0x33 gives cs 0x33 and zero for gs and fs.
  out.cs = static_cast<std::uint16_t>(csgsfs & 0xffff);
  out.gs = static_cast<std::uint16_t>((csgsfs >> 16) & 0xffff);
  out.fs = static_cast<std::uint16_t>((csgsfs >> 32) & 0xffff);
  if (context.uc_mcontext.fpregs != nullptr) {
    // The copy below assumes that the system's structure is exactly as large as the fxsave array;
    // the build stops if that changes.
    static_assert(sizeof(*context.uc_mcontext.fpregs) == 512);
    std::memcpy(out.fxsave.data(), context.uc_mcontext.fpregs, 512);
    out.has_fp = 1;
  }
}

ThreadRegisters registers_from_ptrace(const user_regs_struct& r, const user_fpregs_struct* fp) {
  ThreadRegisters out;
  out.rax = r.rax, out.rbx = r.rbx, out.rcx = r.rcx, out.rdx = r.rdx;
  out.rsi = r.rsi, out.rdi = r.rdi, out.rbp = r.rbp, out.rsp = r.rsp;
  out.r8 = r.r8, out.r9 = r.r9, out.r10 = r.r10, out.r11 = r.r11;
  out.r12 = r.r12, out.r13 = r.r13, out.r14 = r.r14, out.r15 = r.r15;
  out.rip = r.rip, out.eflags = r.eflags;
  out.cs = static_cast<std::uint16_t>(r.cs), out.ss = static_cast<std::uint16_t>(r.ss);
  out.ds = static_cast<std::uint16_t>(r.ds), out.es = static_cast<std::uint16_t>(r.es);
  out.fs = static_cast<std::uint16_t>(r.fs), out.gs = static_cast<std::uint16_t>(r.gs);
  // Without `fp` the image stays zero and has_fp stays 0, while the general registers are still
  // usable.
  if (fp != nullptr) {
    static_assert(sizeof(*fp) == 512);
    std::memcpy(out.fxsave.data(), fp, 512);
    out.has_fp = 1;
  }
  return out;
}

std::vector<std::uint8_t> amd64_context(const ThreadRegisters& r) {
  constexpr std::uint32_t kAmd64 = 0x00100000;
  constexpr std::uint32_t kControl = 0x1, kInteger = 0x2, kSegments = 0x4, kFloatingPoint = 0x8;
  std::vector<std::uint8_t> out(kAmd64ContextSize, 0);
  std::uint32_t flags = kAmd64 | kControl | kInteger | kSegments;
  // The flags tell a reader which groups are valid, so missing floating-point state is not
  // mistaken for registers that hold zero.
  if (r.has_fp) flags |= kFloatingPoint;
  put(out, 0x30, flags);
  if (r.has_fp) {
    std::uint32_t mxcsr = 0;
    // MXCSR lies at byte 24 of the FXSAVE image. The context holds it twice, in its own field at
    // 0x34 and within the image copied to 0x100.
    std::memcpy(&mxcsr, r.fxsave.data() + 24, 4);
    put(out, 0x34, mxcsr);
    std::memcpy(out.data() + 0x100, r.fxsave.data(), 512);
  }
  put(out, 0x38, r.cs);
  put(out, 0x3a, r.ds);
  put(out, 0x3c, r.es);
  put(out, 0x3e, r.fs);
  put(out, 0x40, r.gs);
  put(out, 0x42, r.ss);
  // The field is 32 bits wide; without the cast, put would write eight bytes and run into the next
  // field.
  put(out, 0x44, static_cast<std::uint32_t>(r.eflags));
  // The order is that of the context's slots, not that of ThreadRegisters: rcx and rdx come before
  // rbx, and rsp before rbp. Slots are 8 bytes from 0x78, so rsp (index 4) lands at 0x98 and rip
  // (index 16) at 0xf8, ending where the floating-point image begins at 0x100.
  const std::uint64_t general[] = {r.rax, r.rcx, r.rdx, r.rbx, r.rsp, r.rbp, r.rsi, r.rdi, r.r8,
                                   r.r9,  r.r10, r.r11, r.r12, r.r13, r.r14, r.r15, r.rip};
  for (std::size_t i = 0; i < std::size(general); ++i) put(out, 0x78 + 8 * i, general[i]);
  return out;
}

}  // namespace velquor::crash_report
