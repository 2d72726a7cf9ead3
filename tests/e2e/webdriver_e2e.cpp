// The WebDriver harness against a small program built on the window and bridge modules.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/build_paths.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace velquor::testing {
namespace {

using namespace std::chrono_literals;

TEST(WebDriverHarness, DrivesAProgramWithTheBridge) {
  TempDir dir("velquor-webdriver");
  auto driver = WebDriver::start("/usr/bin/WebKitWebDriver", dir / "driver.log");
  ASSERT_TRUE(driver.has_value()) << driver.error();
  auto session = (*driver)->new_session(std::filesystem::path(VELQUOR_BIN_DIR) / "velquor_webview_probe");
  ASSERT_TRUE(session.has_value()) << session.error();
  auto& s = **session;
  e2e::set_screenshot_source([&s](const std::filesystem::path& p) { return s.screenshot(p).has_value(); });

  // The session drives our main view: the page and its bridge are there.
  auto title = s.title();
  ASSERT_TRUE(title.has_value()) << title.error();
  EXPECT_EQ(*title, "Velquor probe");
  auto kinds = s.execute("return [location.href, typeof window.__VELQUOR_BRIDGE__, arguments[0]]", Json{7});
  ASSERT_TRUE(kinds.has_value()) << kinds.error();
  EXPECT_EQ(*kinds, (Json{"app://localhost/", "object", 7}));

  auto button = s.find("#go");
  ASSERT_TRUE(button.has_value()) << button.error();
  ASSERT_TRUE(s.click(*button).has_value());
  Json shown;
  for (int i = 0; i < 100; ++i) {
    auto text = s.execute("return document.getElementById('out').textContent");
    ASSERT_TRUE(text.has_value()) << text.error();
    shown = *text;
    if (shown != "") break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(shown, "echo:hello");

  auto rejected = s.execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.__VELQUOR_BRIDGE__.invoke('nope').then((v) => done({v}), (e) => done({e}));");
  ASSERT_TRUE(rejected.has_value()) << rejected.error();
  EXPECT_EQ(*rejected, (Json{{"e", "Command nope not found"}}));

  const auto png = dir / "page.png";
  ASSERT_TRUE(s.screenshot(png).has_value());
  std::ifstream in(png, std::ios::binary);
  char magic[8] = {};
  in.read(magic, 8);
  EXPECT_EQ(std::string(magic, 8), "\x89PNG\r\n\x1a\n");

  auto failing = s.execute("throw new Error('boom')");
  ASSERT_FALSE(failing.has_value());
  EXPECT_NE(failing.error().find("boom"), std::string::npos) << failing.error();

  e2e::clear_screenshot_source();
  auto closed = s.close();
  EXPECT_TRUE(closed.has_value()) << closed.error();
  EXPECT_FALSE(s.title().has_value());
}

}  // namespace
}  // namespace velquor::testing
