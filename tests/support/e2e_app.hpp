#pragma once
// A fixture for end-to-end suites that drive the real program against the stand-in service:
// the deployment pointing at the service, WebKitWebDriver, the program with its session,
// restarts, and a new user's sign-in through the page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "invocation.hpp"
#include "standin_service/service_process.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace velquor::testing::e2e {

inline constexpr const char* kPhone = "13800138000";

class AppE2E : public ::testing::Test {
 protected:
  explicit AppE2E(std::string_view name) : dir(name) {}
  void SetUp() override;
  void TearDown() override;

  void start_program();
  // Ends the program with its session and starts it again.
  void restart_program();

  // Runs `body` (a function body) in the page until it answers something other than null.
  Json wait_for(const std::string& body, std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool wait_for_test_id(const std::string& id);
  // Calls a command through the page's bridge: {ok} or {error}.
  Json call(const std::string& name, const Json& args = Json::object());
  // Types into the field labelled `label` as the page's input handler sees it.
  void type(const std::string& label, const std::string& text);
  // Clicks the first element matching `css`, waiting for it to appear.
  void click(const std::string& css);

  // The whole sign-in of a new user through the page: terms, phone, the CAPTCHA in its
  // frame, the code from the service's control route; ends in the main view with the new
  // account's credit-upgrade notice acknowledged (left open when `close_credit_notice` is false).
  void sign_in_through_the_page(const std::string& phone = kPhone, bool close_credit_notice = true);
  // On the sign-in page: ticks the terms, types the number, passes the CAPTCHA in its frame and
  // answers the code the service sent (empty when a step failed).
  std::string request_code_through_the_page(const std::string& phone = kPhone);
  // A login the service issued for `phone`, stored the way a finished sign-in stores it; the
  // program then starts again, restores it and shows the main view. Answers the issued tokens.
  Json sign_in_stored(const std::string& phone = kPhone, bool credit_upgrade_confirmed = true);
  // A new account meets the expert introduction once the catalogue is in, over whatever the
  // window shows; a person closes it before anything else can be pressed.
  void close_expert_introduction();
  // Waits until the engine answers healthy: after a sign-in it starts again for the account,
  // and what the composer held for the engine before (a chosen expert) starts over with it.
  void wait_for_engine();
  // Types into the composer's editor as a keyboard does; true once the editor holds the text.
  bool type_prompt(const std::string& text);
  // Makes a task in `workspace` (created when missing) and shows it through its address, as a
  // notification's link does; answers the task's id, empty when either step failed.
  std::string open_new_task_in(const std::filesystem::path& workspace);

  TempDir dir;
  StandinService service;
  std::unique_ptr<WebDriver> driver;
  std::unique_ptr<WebDriverSession> session;
};

}  // namespace velquor::testing::e2e
