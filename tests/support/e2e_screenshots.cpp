/*
 * Takes one picture per failing test through a gtest listener that registers itself during static
 * initialisation. A test sets the source, the listener calls it at the first failed result, and
 * the end of the test clears it so that it cannot reach the next one.
 */
#include "support/e2e_screenshots.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/build_paths.hpp"

namespace velquor::testing::e2e {
namespace {

// A function-local static is built on first use, so the order in which files are initialised does
// not matter.
ScreenshotSource& current() {
  static ScreenshotSource source;
  return source;
}

// Parameterised names contain slashes, which would otherwise become directories:
// "BothSizes/MenusE2E" with "Opens/900x600" gives "BothSizes_MenusE2E.Opens_900x600.png".
std::string file_name(const ::testing::TestInfo& info) {
  std::string name = std::string(info.test_suite_name()) + "." + info.name();
  for (char& c : name) {
    if (c == '/' || c == ' ') c = '_';
  }
  return name + ".png";
}

class ScreenshotOnFailure : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& info) override {
    taken_ = false;
    name_ = file_name(info);
  }

  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    // gtest holds its own lock here: nothing of UnitTest may be asked.
    if (!result.failed() || taken_ || !current() || name_.empty()) return;
    // Set before the source runs, so a failed attempt is not repeated either.
    taken_ = true;
    std::error_code ec;
    std::filesystem::create_directories(screenshot_dir(), ec);
    const auto path = screenshot_dir() / name_;
    const ScreenshotSource source = current();  // the source may clear itself
    if (source(path)) {
      std::fprintf(stderr, "screenshot of the failure: %s\n", path.c_str());
    } else {
      std::fprintf(stderr, "could not take a screenshot of the failure\n");
    }
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    clear_screenshot_source();
    name_.clear();
  }

  bool taken_ = false;
  std::string name_;
};

// gtest owns the appended listener and deletes it.
const bool kInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ScreenshotOnFailure);
  return true;
}();

}  // namespace

void set_screenshot_source(ScreenshotSource source) {
  (void)kInstalled;
  current() = std::move(source);
}

void clear_screenshot_source() { current() = nullptr; }

std::filesystem::path screenshot_dir() {
  return std::filesystem::path(VELQUOR_BIN_DIR).parent_path() / "e2e-screenshots";
}

}  // namespace velquor::testing::e2e
