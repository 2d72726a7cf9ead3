// The WebDriver harness against a small program built on the window and bridge modules.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "support/build_paths.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace velquor::testing {
namespace {

using namespace std::chrono_literals;

// A WebDriver session on the probe program, which shows our main view with its bridge.
class WebDriverHarness : public ::testing::Test {
 protected:
  // Driver first, then a session on the probe binary. A failed ASSERT here makes gtest skip the
  // test body, which is why the tests dereference `session` without checking it.
  void SetUp() override {
    auto started = WebDriver::start("/usr/bin/WebKitWebDriver", dir / "driver.log");
    ASSERT_TRUE(started.has_value()) << started.error();
    driver = std::move(*started);
    auto opened = driver->new_session(std::filesystem::path(VELQUOR_BIN_DIR) / "velquor_webview_probe");
    ASSERT_TRUE(opened.has_value()) << opened.error();
    session = std::move(*opened);
    // The lambda captures the fixture and dereferences `session`, so it is registered only once
    // the session exists.
    e2e::set_screenshot_source([this](const std::filesystem::path& p) { return session->screenshot(p).has_value(); });
  }
  // Runs before the fixture's members are destroyed, so the lambda holding `this` is dropped while
  // `session` is still there.
  void TearDown() override { e2e::clear_screenshot_source(); }

  // Members are destroyed in reverse order: the session goes first, then the driver, then the
  // folder that holds driver.log.
  TempDir dir{"velquor-webdriver"};
  std::unique_ptr<WebDriver> driver;
  std::unique_ptr<WebDriverSession> session;
};

TEST_F(WebDriverHarness, DrivesAProgramWithTheBridge) {
  auto& s = *session;

  // The session drives our main view: the page and its bridge are there.
  auto title = s.title();
  ASSERT_TRUE(title.has_value()) << title.error();
  EXPECT_EQ(*title, "Velquor probe");
  // The 7 goes in as a script argument and comes back as the third element, so one comparison
  // covers the address, the bridge object and argument passing.
  auto kinds = s.execute("return [location.href, typeof window.__VELQUOR_BRIDGE__, arguments[0]]", Json{7});
  ASSERT_TRUE(kinds.has_value()) << kinds.error();
  EXPECT_EQ(*kinds, (Json{"app://localhost/", "object", 7}));

  auto button = s.find("#go");
  ASSERT_TRUE(button.has_value()) << button.error();
  ASSERT_TRUE(s.click(*button).has_value());
  Json shown;
  // The page writes its answer only after an awaited bridge call, so the text is still empty right
  // after the click. 100 rounds of 50ms give it about 5 seconds.
  for (int i = 0; i < 100; ++i) {
    auto text = s.execute("return document.getElementById('out').textContent");
    ASSERT_TRUE(text.has_value()) << text.error();
    shown = *text;
    if (shown != "") break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(shown, "echo:hello");

  // The last argument is the callback that ends an async script. Wrapping the outcome as {v} or
  // {e} keeps a resolved promise distinguishable from a rejected one.
  auto rejected = s.execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.__VELQUOR_BRIDGE__.invoke('nope').then((v) => done({v}), (e) => done({e}));");
  ASSERT_TRUE(rejected.has_value()) << rejected.error();
  EXPECT_EQ(*rejected, (Json{{"e", "Command nope not found"}}));

  const auto png = dir / "page.png";
  ASSERT_TRUE(s.screenshot(png).has_value());
  std::ifstream in(png, std::ios::binary);
  // Zeroed so that a missing or short file fails the comparison instead of leaving indeterminate
  // bytes.
  char magic[8] = {};
  in.read(magic, 8);
  EXPECT_EQ(std::string(magic, 8), "\x89PNG\r\n\x1a\n");

  auto failing = s.execute("throw new Error('boom')");
  ASSERT_FALSE(failing.has_value());
  EXPECT_NE(failing.error().find("boom"), std::string::npos) << failing.error();

  auto closed = s.close();
  EXPECT_TRUE(closed.has_value()) << closed.error();
  // `session` still owns the object after close(), so it can be asked again and has to answer with
  // an error.
  EXPECT_FALSE(s.title().has_value());
}

// The person helper presses only what a person reaches and sees whether what opened lies in the
// window, at both window sizes.
TEST_F(WebDriverHarness, PressesWhatAPersonReachesAndLooksWhereAPopupOpened) {
  auto& s = *session;

  for (const auto size : e2e::kWindowSizes) {
    SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height);
    ASSERT_TRUE(e2e::resize_window(s, size));
    ASSERT_EQ(s.execute(e2e::page_script("person_fixture.js")), Json(true));

    EXPECT_TRUE(e2e::press(s, {"button", "看得见"}));
    // Empty text becomes null, so an unpressed button cannot pass for a result.
    EXPECT_EQ(e2e::wait_for(s, "return document.getElementById('out').textContent || null;"), "pressed");
    const auto clipped = e2e::press(s, {"button", "剪掉"}, 1s);
    EXPECT_FALSE(clipped);
    // The message is checked too, since a bare false would not tell which button was refused.
    EXPECT_NE(std::string(clipped.message()).find("cannot press button \"剪掉\""), std::string::npos)
        << clipped.message();
    EXPECT_FALSE(e2e::press(s, {"button", "盖住"}, 1s));
    EXPECT_FALSE(e2e::press(s, {"button", "没有"}, 300ms));

    EXPECT_TRUE(e2e::opened_inside_window(s, "#high"));
    const auto low = e2e::opened_inside_window(s, "#low", 1s);
    EXPECT_FALSE(low);
    // The expected position follows the window size of this round: a height of 600 would need "top
    // 596" in the message.
    EXPECT_NE(std::string(low.message()).find(fmt::format("top {}", size.height - 4)), std::string::npos)
        << low.message();
    EXPECT_FALSE(e2e::opened_inside_window(s, "#none", 300ms));
  }
}

}  // namespace
}  // namespace velquor::testing
