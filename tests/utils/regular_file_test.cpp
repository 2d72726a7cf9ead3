// Reading only regular files: a pipe or a folder at the path is refused at once, never
// waited on; a regular file is read whole.
#include "utils/regular_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "support/temp_dir.hpp"

namespace velquor::utils {
namespace {

namespace fs = std::filesystem;

TEST(RegularFile, APipeOrAFolderIsRefusedWithoutBlockingAndAFileIsReadWhole) {
  testing::TempDir dir;
  const fs::path pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path folder = dir / "folder";
  fs::create_directories(folder);
  struct Case {
    fs::path path;
    std::string reason;
  };
  for (const auto& c : {Case{pipe, "Not a regular file"}, Case{folder, "Is a directory"}}) {
    SCOPED_TRACE(c.path.filename().string());
    auto reading = std::async(std::launch::async, [&] { return read_regular_file(c.path.string()); });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);  // lets a blocked open go on
      if (writer >= 0) ::close(writer);
      FAIL() << "the read blocked on the path";
    }
    auto got = reading.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.reason);
  }

  const std::string content = std::string(20000, 'x') + "\nend";  // more than one read
  std::ofstream(dir / "file", std::ios::binary) << content;
  auto read = read_regular_file((dir / "file").string());
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, content);
  EXPECT_EQ(read_regular_file((dir / "missing").string()).error(), "No such file or directory");
}

}  // namespace
}  // namespace velquor::utils
