// The icon's pixels, built in as the build converted them (see cmake/VelquorAssets.cmake).
#include "context/default_window_icon.hpp"

#include <cstddef>

#ifndef VELQUOR_ICON_RGBA_FILE
#error "VELQUOR_ICON_RGBA_FILE is set by cmake/VelquorAssets.cmake"
#endif

// .incbin places the file's bytes in read-only data between two labels. .globl lets the
// declarations below bind to the labels, and .hidden keeps them out of the dynamic symbol table.
asm(".pushsection .rodata.velquor_default_icon,\"a\",@progbits\n"
    ".balign 16\n"
    ".globl velquor_default_icon_begin\n"
    ".hidden velquor_default_icon_begin\n"
    "velquor_default_icon_begin:\n"
    ".incbin \"" VELQUOR_ICON_RGBA_FILE
    "\"\n"
    ".globl velquor_default_icon_end\n"
    ".hidden velquor_default_icon_end\n"
    "velquor_default_icon_end:\n"
    ".popsection\n");

extern "C" const std::uint8_t velquor_default_icon_begin[];
extern "C" const std::uint8_t velquor_default_icon_end[];

namespace velquor::context {

WindowIcon default_window_icon() {
  // The span points straight at the built-in bytes, so nothing is copied or freed. 256 * 256 * 4
  // is 262,144 bytes.
  return WindowIcon{
      256,
      256,
      {velquor_default_icon_begin, static_cast<std::size_t>(velquor_default_icon_end - velquor_default_icon_begin)}};
}

}  // namespace velquor::context
