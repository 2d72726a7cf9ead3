#pragma once
// Keeps a picture of every failing end-to-end test: at a test's first failure the current
// screenshot source (a WebDriver session or an in-process web view) writes
// <build>/e2e-screenshots/<suite>.<test>.png. Linking this file installs the listener.
#include <filesystem>
#include <functional>

namespace velquor::testing::e2e {

// Writes a PNG to the path; false when it could not.
using ScreenshotSource = std::function<bool(const std::filesystem::path&)>;

// The source for the running test; cleared when the test ends.
void set_screenshot_source(ScreenshotSource source);
void clear_screenshot_source();

// <build>/e2e-screenshots
std::filesystem::path screenshot_dir();

}  // namespace velquor::testing::e2e
