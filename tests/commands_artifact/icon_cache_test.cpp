/*
 * Exercises a disk cache of application icons whose file names are hashed from the source path,
 * its modification time and an icon index. A lookup calls the given render function only when no
 * usable PNG is cached, and then stores the bytes under that name. The fixture counts render
 * calls, which is how the tests tell a hit from a miss. Failures of any tested kind give no icon
 * instead of an error.
 */
#include "commands/artifact/icon_cache.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "support/temp_dir.hpp"

namespace velquor::commands::artifact {
namespace {

// The eight signature bytes of a PNG followed by filler. It passes the cache's check although it
// is not a complete image.
const std::vector<std::uint8_t> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 'b', 'o', 'd', 'y'};

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(IconFileName, HashesPathTimeAndIndexIntoSixteenHexDigits) {
  const std::string name = icon_file_name("/usr/share/icons/a.png", 133'000'000'000'000'000ULL, 32);
  EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{16}\\.png"))) << name;
  // The name must be repeatable, or no later lookup would find the file.
  EXPECT_EQ(icon_file_name("/usr/share/icons/a.png", 133'000'000'000'000'000ULL, 32), name);
  // Every input counts, and the path is taken as it is (no case folding on this system).
  EXPECT_NE(icon_file_name("/usr/share/icons/A.png", 133'000'000'000'000'000ULL, 32), name);
  EXPECT_NE(icon_file_name("/usr/share/icons/a.png", 133'000'000'000'000'001ULL, 32), name);
  EXPECT_NE(icon_file_name("/usr/share/icons/a.png", 133'000'000'000'000'000ULL, 0), name);
}

TEST(IconFileName, ModificationTimesCountFrom1601InTenthsOfAMicrosecond) {
  // 1601 to 1970 is 11,644,473,600 seconds, times 10,000,000 ticks per second.
  EXPECT_EQ(to_filetime(0, 0), 116'444'736'000'000'000ULL);
  // One second adds 10,000,000 ticks, and 250 ns are 2.5 ticks, cut down to 2.
  EXPECT_EQ(to_filetime(1, 250), 116'444'736'010'000'002ULL);
}

class IconCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(source_) << "source image"; }

  std::optional<fs::path> cache(const RenderPng& render) {
    return cached_icon(cache_dir_, source_.string(), 32, render);
  }
  // The returned function holds a pointer to the fixture and its own copy of the bytes, so it must
  // not be called after the test ends. Passing nullopt plays a failed render, which is still
  // counted.
  RenderPng counting(std::optional<std::vector<std::uint8_t>> bytes = kPng) {
    return [this, bytes] {
      ++renders_;
      return bytes;
    };
  }
  // Lists temporary files that a write left behind. The iterator throws if the cache folder does
  // not exist, so call this only after an icon was made.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(cache_dir_))
      if (e.path().extension() == ".tmp") out.push_back(e.path().filename());
    return out;
  }

  // Must stay the first member: the two paths below are built from it in declaration order.
  testing::TempDir dir_{"velquor-icons"};
  fs::path source_ = dir_ / "app.svg";
  fs::path cache_dir_ = dir_ / "cache" / "artifact-application-icons";
  int renders_ = 0;
};

TEST_F(IconCacheTest, WritesOnceAndReusesTheFile) {
  auto first = cache(counting());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->parent_path(), cache_dir_);  // the folder is created on the first icon
  EXPECT_EQ(read_all(*first), std::string(kPng.begin(), kPng.end()));
  EXPECT_EQ(cache(counting()), first);
  EXPECT_EQ(renders_, 1);
  EXPECT_TRUE(leftovers().empty());

  // A changed source gets a file of its own; the old one stays.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
  // Sets only the modification time and leaves the access time alone. The content stays the same,
  // so the new name comes from the time alone.
  ASSERT_EQ(::utimensat(AT_FDCWD, source_.c_str(), times, 0), 0);
  auto changed = cache(counting());
  ASSERT_TRUE(changed);
  EXPECT_NE(*changed, *first);
  EXPECT_TRUE(fs::exists(*first));
}

TEST_F(IconCacheTest, EmptyOrForeignCacheFilesCountAsMissing) {
  auto icon = cache(counting());
  ASSERT_TRUE(icon);
  const fs::path outside = dir_ / "outside.png";
  // The link's target is a valid PNG, so the link must be refused for being a link and not for its
  // content.
  std::ofstream(outside, std::ios::binary).write(reinterpret_cast<const char*>(kPng.data()), kPng.size());
  struct Damage {
    const char* what;
    std::function<void()> apply;
  };
  const Damage damages[] = {
      {"empty (a crash before the data reached the disk)", [&] { std::ofstream(*icon, std::ios::trunc); }},
      {"truncated signature", [&] { std::ofstream(*icon, std::ios::trunc) << "\x89PN"; }},
      {"not a PNG", [&] { std::ofstream(*icon, std::ios::trunc) << "GIF89a......"; }},
      {"a link",
       [&] {
         fs::remove(*icon);
         fs::create_symlink(outside, *icon);
       }},
      {"a folder",
       [&] {
         fs::remove(*icon);
         fs::create_directory(*icon);
       }},
  };
  for (const auto& d : damages) {
    d.apply();
    // Counting starts again for each damage, so exactly one render proves that the bad file was
    // not reused.
    renders_ = 0;
    auto again = cache(counting());
    // Only the folder damage can still be a folder here; it is removed by hand because the cache
    // did not replace it.
    if (fs::is_directory(*icon)) {
      EXPECT_FALSE(again) << d.what;  // cannot be replaced: no icon, no failure
      fs::remove(*icon);
      continue;
    }
    ASSERT_EQ(again, icon) << d.what;
    EXPECT_EQ(renders_, 1) << d.what;
    // The link itself must be gone, replaced by a regular file, and not written through.
    EXPECT_FALSE(fs::is_symlink(*icon)) << d.what;
    EXPECT_TRUE(is_usable_png(*icon)) << d.what;
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(IconCacheTest, GivesNoIconWhenItCannotBeMade) {
  EXPECT_FALSE(cache(counting(std::nullopt)));  // the image could not be rendered
  EXPECT_FALSE(cached_icon(cache_dir_, (dir_ / "missing.svg").string(), 32, counting()));
  // An empty cache folder path means there is nowhere to store icons.
  EXPECT_FALSE(cached_icon(fs::path(), source_.string(), 32, counting()));
  // The cache folder cannot be created: a file is in its way.
  std::ofstream(dir_ / "blocked");
  EXPECT_FALSE(cached_icon(dir_ / "blocked" / "icons", source_.string(), 32, counting()));
}

}  // namespace
}  // namespace velquor::commands::artifact
