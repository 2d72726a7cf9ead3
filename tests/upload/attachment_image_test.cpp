// Previews of attached images as data URLs.
#include "commands/upload/attachment_image.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace velquor::commands::upload {
namespace {

TEST(AttachmentImage, DataUrlsByExtensionAndSize) {
  testing::TempDir dir;
  // Writes content, then grows the file to size with zero bytes; a size no larger than the content
  // leaves the file as written. This makes files at the size limit without building their bytes in
  // memory.
  auto make = [&](const std::string& name, std::uintmax_t size, std::string_view content = {}) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << content;
    if (size > content.size()) std::filesystem::resize_file(path, size);
    return path.native();
  };
  // A folder with an accepted extension shows that the name alone is not enough to get a preview.
  std::filesystem::create_directories(dir / "folder.png");
  struct Case {
    std::string path;
    std::string expected;  // the URL, or the error text
    bool ok;
  };
  // Rows run in order, so photo.JPG exists by the time the last row puts a NUL after its path: cut
  // at the NUL, that path would name a real file.
  const Case cases[] = {
      {make("photo.JPG", 3, "abc"), "data:image/jpeg;base64,YWJj", true},
      {"  " + make("icon.x-icon", 1, "A") + "\n", "data:image/x-icon;base64,QQ==", true},
      {make("a.svg", 0), "data:image/svg+xml;base64,", true},
      {make("exact.png", kMaxPreviewImageBytes), "", true},
      {make("big.png", kMaxPreviewImageBytes + 1), "Attachment image is too large to preview", false},
      {make("photo.heic", 1, "x"), "Unsupported attachment image format", false},
      {make("noext", 1, "x"), "Unsupported attachment image format", false},
      {make(".png", 1, "x"), "Unsupported attachment image format", false},
      {"photo.JPG", "Attachment image does not exist", false},
      {(dir / "gone.png").native(), "Attachment image does not exist", false},
      {(dir / "folder.png").native(), "Attachment image does not exist", false},
      {(dir / "photo.JPG").native() + std::string("\0.png", 5), "Attachment image does not exist", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto url = attachment_image_data_url(c.path);
    if (!c.ok) {
      ASSERT_FALSE(url);
      EXPECT_EQ(url.error(), c.expected);
    } else if (c.expected.empty()) {
      ASSERT_TRUE(url) << url.error();
      // Base64 turns each started group of 3 bytes into 4 characters. The final + 4 is the padded
      // last group, so the sum holds only while the limit is not a multiple of 3: 10 bytes give 10
      // / 3 * 4 + 4 = 16.
      EXPECT_EQ(url->size(), std::string("data:image/png;base64,").size() + kMaxPreviewImageBytes / 3 * 4 + 4);
    } else {
      ASSERT_TRUE(url) << url.error();
      EXPECT_EQ(*url, c.expected);
    }
  }
}

}  // namespace
}  // namespace velquor::commands::upload
