// velquor_png2rgba: decodes a PNG into raw 8-bit RGBA pixels, rows top to bottom, so the
// program carries its window icon without decoding images at run time.
//
//   velquor_png2rgba <in.png> <out.rgba> <width> <height>
//
// Fails unless the image has exactly the given size.
#include <png.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "velquor_png2rgba: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return fail("usage: velquor_png2rgba <in.png> <out.rgba> <width> <height>");
  unsigned width = 0, height = 0;
  if (std::from_chars(argv[3], argv[3] + std::strlen(argv[3]), width).ec != std::errc() ||
      std::from_chars(argv[4], argv[4] + std::strlen(argv[4]), height).ec != std::errc())
    return fail("width and height must be numbers");

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, argv[1])) return fail(std::string(argv[1]) + ": " + image.message);
  if (image.width != width || image.height != height) {
    png_image_free(&image);
    return fail(std::string(argv[1]) + ": the image is " + std::to_string(image.width) + "x" +
                std::to_string(image.height) + ", expected " + std::to_string(width) + "x" + std::to_string(height));
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
    return fail(std::string(argv[1]) + ": " + image.message);

  const std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    out.close();
    if (!out) return fail("cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) return fail(std::string("cannot write ") + argv[2]);
  return 0;
}
