#pragma once
// PNG encoding of 8-bit RGBA pixels (libpng's simplified writer).
#include <cstdint>
#include "utils/result.hpp"
#include <span>
#include <string>

namespace velquor::platform::notifications {

Result<std::string> encode_rgba_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

}  // namespace velquor::platform::notifications
