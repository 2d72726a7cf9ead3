// Shell services through the real program in a virtual desktop: a desktop notification sent
// by the page reaches a notification server, its click comes back to the page as
// "notification-clicked", and a second start with a session address raises the first
// instance and delivers the id.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "support/e2e_screenshots.hpp"
#include "support/fake_notification_server.hpp"
#include "support/program.hpp"
#include "support/webdriver.hpp"

namespace velquor::testing {
namespace {

// Starts the program under automation and records every "notification-clicked" payload in
// window.__clicks once the page is loaded.
class ShellServicesE2E : public ::testing::Test {
 protected:
  std::unique_ptr<WebDriver> driver_;
  std::unique_ptr<WebDriverSession> session_;

  void SetUp() override {
    auto driver = WebDriver::start();
    ASSERT_TRUE(driver) << driver.error();
    driver_ = std::move(*driver);
    auto session = driver_->new_session(program_path());
    ASSERT_TRUE(session) << session.error();
    session_ = std::move(*session);
    e2e::set_screenshot_source([s = session_.get()](const std::filesystem::path& p) { return bool(s->screenshot(p)); });
    ASSERT_TRUE(wait_for_visible_window(kWindowTitle));
    bool bridged = false;
    for (int i = 0; i < 200 && !bridged; ++i) {
      auto r = session_->execute("return !!window.__VELQUOR_BRIDGE__ && document.readyState === 'complete';");
      ASSERT_TRUE(r) << r.error();
      bridged = *r == true;
      if (!bridged) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(bridged) << "the page has no bridge";
    auto listening = session_->execute_async(
        "const done = arguments[0]; window.__clicks = [];"
        "window.__VELQUOR_BRIDGE__.listen('notification-clicked', (e) => window.__clicks.push(e.payload))"
        ".then(() => window.__VELQUOR_BRIDGE__.invoke('notification_navigation_ready', {}))"
        ".then(() => done(true), (e) => done(String(e)));");
    ASSERT_TRUE(listening) << listening.error();
    ASSERT_EQ(*listening, true);
  }
  void TearDown() override { e2e::clear_screenshot_source(); }

  Json invoke(const std::string& name, const Json& args) {
    auto r = session_->execute_async(
        "const [name, args, done] = arguments;"
        "window.__VELQUOR_BRIDGE__.invoke(name, args).then((v) => done({ok: v === undefined ? null : v}),"
        " (e) => done({error: String(e)}));",
        Json::array({name, args}));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  // Waits until the page has recorded `count` clicks; the recorded payloads.
  Json clicks(std::size_t count) {
    Json seen = Json::array();
    for (int i = 0; i < 200; ++i) {
      auto r = session_->execute("return window.__clicks || [];");
      if (r) seen = *r;
      if (seen.size() >= count) break;
      std::this_thread::sleep_for(50ms);
    }
    return seen;
  }
};

TEST_F(ShellServicesE2E, NotificationFromThePageAndItsClickBackToThePage) {
  FakeNotificationServer server;
  ASSERT_TRUE(server.name_owned());
  const Json sent = invoke("send_desktop_notification",
                           {{"title", "任务已完成"}, {"body", "Report & summary are ready"}, {"sessionId", "conv/42"}});
  EXPECT_EQ(sent, (Json{{"ok", nullptr}}));
  // The page may have sent its own notice on start-up; the one asked for here is the last.
  ASSERT_TRUE(server.wait_for_notifications(1));
  const auto find_sent = [&] {
    for (const auto& candidate : server.notifications())
      if (candidate.summary == "任务已完成") return std::optional(candidate);
    return std::optional<FakeNotificationServer::Notification>();
  };
  auto found = find_sent();
  for (int i = 0; i < 100 && !found; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    found = find_sent();
  }
  ASSERT_TRUE(found) << "the notification asked for reaches the server";
  const auto n = *found;
  EXPECT_EQ(n.body, "Report & summary are ready");
  EXPECT_EQ(n.actions, (std::vector<std::string>{"default", ""}));

  // The user clicks the notification while the window is hidden.
  ASSERT_TRUE(close_window_like_a_user(kWindowTitle));
  server.invoke_action(n.id, "default");
  EXPECT_EQ(clicks(1), Json::array({"conv/42"}));
  EXPECT_TRUE(wait_for_visible_window(kWindowTitle)) << "the click brings the window back";
}

TEST_F(ShellServicesE2E, SecondStartWithASessionAddressDeliversTheIdAndRaisesTheWindow) {
  ASSERT_TRUE(close_window_like_a_user(kWindowTitle));

  Program second({"velquor://session/abc%2F1"});
  EXPECT_EQ(second.wait_exit(20s), std::optional<int>(0));
  EXPECT_EQ(clicks(1), Json::array({"abc/1"}));
  EXPECT_TRUE(wait_for_visible_window(kWindowTitle));

  Program invalid({"velquor://session/abc?x=1"});
  EXPECT_EQ(invalid.wait_exit(20s), std::optional<int>(0));
  EXPECT_TRUE(wait_for_log("[WARN][velquor::notification] [notification] ignored invalid deep link"));
  // Second starts are handled in order: once the next valid address has arrived, the invalid
  // one before it has delivered nothing.
  Program next({"velquor://session/def"});
  EXPECT_EQ(next.wait_exit(20s), std::optional<int>(0));
  EXPECT_EQ(clicks(2), Json::array({"abc/1", "def"})) << "an invalid address delivers nothing";
}

}  // namespace
}  // namespace velquor::testing
