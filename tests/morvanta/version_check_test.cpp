// The engine's version check against small fake engines whose output fills the check's
// read buffer exactly: the check still ends within its limit, and reads a whole answer.
#include "morvanta_binary/morvanta_binary.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace velquor::morvanta_binary {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A fake engine: a shell script that runs `body` whatever its arguments.
fs::path fake_engine(const velquor::testing::TempDir& dir, const std::string& body) {
  const fs::path path = dir / "morvanta";
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(VersionCheck, EndsWithinItsLimitWhateverTheOutputSize) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected;  // the version, or the reason after the path part
  };
  const std::string padding = "head -c 8177 /dev/zero | tr '\\0' ' '";  // 15 + 8177 = 8192 bytes
  const Case cases[] = {
      {"8 KiB and keeps running", "head -c 8192 /dev/zero | tr '\\0' x\nexec sleep 30",
       "`--version` timed out after 2s"},
      {"16 KiB and keeps running", "head -c 16384 /dev/zero | tr '\\0' x\nexec sleep 30",
       "`--version` timed out after 2s"},
      {"8 KiB answer and exit", "printf 'morvanta 0.8.12'\n" + padding, "0.8.12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velquor::testing::TempDir dir{"version-check"};
    const fs::path engine = fake_engine(dir, c.body);
    const auto started = std::chrono::steady_clock::now();
    auto checked = verify_engine_binary(engine, 2s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "the check keeps its limit";
    if (checked) {
      EXPECT_EQ(*checked, c.expected);
    } else {
      EXPECT_EQ(checked.error(), "Failed to verify bundled morvanta binary at " + engine.string() + ": " + c.expected);
    }
  }
}

}  // namespace
}  // namespace velquor::morvanta_binary
