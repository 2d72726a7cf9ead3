/*
 * Checks the pixel buffer against the size, then runs libpng's writer twice: once without a buffer
 * to learn the size, once to write.
 */
#include "platform/notifications/png_encode.hpp"

#include <png.h>

#include <cstring>

#include <fmt/format.h>

namespace velquor::platform::notifications {

Result<std::string> encode_rgba_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  // The cast keeps the product out of 32 bits, where 65536 by 65536 would wrap to 0. A 2 by 3 icon
  // needs 24 bytes.
  if (width == 0 || height == 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4)
    return std::unexpected(std::string("The icon's pixels do not match its size"));
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The stride of 0 means rows without padding, as the size check requires.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
    return std::unexpected(fmt::format("Failed to encode the icon as PNG: {}", image.message));
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr))
    return std::unexpected(fmt::format("Failed to encode the icon as PNG: {}", image.message));
  // The second call sets `size` to the bytes really written.
  bytes.resize(size);
  return bytes;
}

}  // namespace velquor::platform::notifications
