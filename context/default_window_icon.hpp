#pragma once
// The product logo as the default window and tray icon.
#include <cstdint>
#include <span>

namespace velquor::context {

struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;  // 8-bit RGBA, rows top to bottom, width * height * 4 bytes
};

// 256 x 256 pixels, converted from context/icons/logo.png when the program is built.
WindowIcon default_window_icon();

}  // namespace velquor::context
