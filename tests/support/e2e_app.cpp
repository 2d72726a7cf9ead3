/*
 * Drives the real program through WebKitWebDriver against a test service. SetUp writes the
 * deployment, starts the driver and opens a session, which starts the program; the helpers then
 * work on the page through that session. Page checks poll scripts that return null for "not yet".
 * Sign-in goes either through the visible page or by storing issued tokens and restarting. The
 * screenshot source borrows the session, so it is cleared before the session is dropped.
 */
#include "support/e2e_app.hpp"

#include <thread>

#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"
#include "support/program.hpp"

namespace velquor::testing::e2e {

// Set before the driver starts, so that the driver and the program it launches can inherit the
// variable.
void AppE2E::SetUp() {
  ::setenv("VELQUOR_DEPLOYMENT", service.write_deployment(dir.path()).c_str(), 1);
  auto started = WebDriver::start("/usr/bin/WebKitWebDriver", dir / "driver.log");
  ASSERT_TRUE(started) << started.error();
  driver = std::move(*started);
  start_program();
}

void AppE2E::TearDown() {
  clear_screenshot_source();
  // The session goes before the driver that serves it.
  session.reset();
  driver.reset();
  ::unsetenv("VELQUOR_DEPLOYMENT");
}

void AppE2E::start_program() {
  clear_screenshot_source();
  session.reset();
  auto opened = driver->new_session(program_path());
  ASSERT_TRUE(opened) << opened.error();
  session = std::move(*opened);
  // The lambda keeps a raw pointer to the session and does not own it. Code that resets the
  // session must clear the source first, or a later screenshot would use a dead object.
  set_screenshot_source([s = session.get()](const std::filesystem::path& p) { return bool(s->screenshot(p)); });
}

void AppE2E::restart_program() {
  clear_screenshot_source();
  session.reset();  // the driver ends the program with its session
  // Waits for the old window to go, so that the new session's checks cannot see it. A failed
  // assertion leaves only this function; the caller goes on.
  ASSERT_TRUE(wait_for_no_visible_window("Velquor"));
  start_program();
}

Json AppE2E::wait_for(const std::string& body, std::chrono::milliseconds limit) {
  return e2e::wait_for(*session, body, limit);
}

bool AppE2E::wait_for_test_id(const std::string& id) {
  // The id stands unquoted in the selector, so it must be a plain CSS identifier. The script
  // yields true or null, so a boolean means the element was found.
  return wait_for("return document.querySelector('[data-testid=" + id + "]') ? true : null;").is_boolean();
}

Json AppE2E::call(const std::string& name, const Json& args) { return e2e::call(*session, name, args); }

void AppE2E::type(const std::string& label, const std::string& text) {
  auto r = session->execute(page_script("sign_in_type.js"), Json::array({label, text}));
  ASSERT_TRUE(r && *r == true) << (r ? r->dump() : r.error());
}

void AppE2E::click(const std::string& css) {
  // Starts as an error so that the search runs at least once. It is repeated up to 100 times with
  // 100 ms between, about ten seconds; the click itself is tried once.
  std::expected<std::string, std::string> element = std::unexpected("not searched");
  for (int i = 0; i < 100 && !element; ++i) {
    element = session->find(css);
    if (!element) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(element) << css << ": " << element.error();
  auto clicked = session->click(*element);
  ASSERT_TRUE(clicked) << css << ": " << clicked.error();
}

std::string AppE2E::request_code_through_the_page(const std::string& phone) {
  if (!wait_for_test_id("sign-in-page")) {
    // ASSERT macros work only in functions returning void, so failures are added by hand and an
    // empty code tells the caller to stop.
    ADD_FAILURE() << "no sign-in page";
    return {};
  }
  EXPECT_EQ(wait_for_geometry("640x680"), "640x680");
  click("input[aria-label='同意服务条款和隐私政策']");
  type("手机号", phone);
  // The code button is usable once the widget in its frame is ready.
  EXPECT_EQ(wait_for("const b = document.querySelector('[id^=aliyun-captcha-button-]');"
                     "return b && b.dataset.captchaState === 'ready' && !b.disabled ? true : null;"),
            true);
  click("[id^=aliyun-captcha-button-]");
  // Searches see only the current frame, so the session has to enter the captcha's frame to solve
  // it and return to the parent before the page's button can be read again.
  auto frame = session->find("[data-testid=captcha-frame-host] iframe");
  if (!frame) {
    ADD_FAILURE() << frame.error();
    return {};
  }
  auto switched = session->switch_to_frame(*frame);
  EXPECT_TRUE(switched) << switched.error();
  click("[data-testid=captcha-solve]");
  EXPECT_TRUE(session->switch_to_parent_frame());
  // The button's text changes to a resend label once the code was requested; only then is the
  // service asked for it.
  EXPECT_TRUE(wait_for("const b = document.querySelector('[id^=aliyun-captcha-button-]');"
                       "return b && b.textContent.startsWith('重新发送') ? true : null;")
                  .is_boolean());
  auto otp = service.request("GET", "/__control/otp?mobile_phone=" + phone);
  EXPECT_EQ(otp.status, 200);
  if (otp.status != 200) return {};
  return Json::parse(otp.body)["otp"].get<std::string>();
}

void AppE2E::sign_in_through_the_page(const std::string& phone, bool close_credit_notice) {
  const std::string code = request_code_through_the_page(phone);
  // An empty code means that the steps before it failed, and typing it would only hide the cause.
  ASSERT_FALSE(code.empty());
  type("验证码", code);
  click("button[type=submit]");
  ASSERT_TRUE(wait_for_test_id("main-view"));
  if (close_credit_notice) {
    ASSERT_TRUE(acknowledge_credit_notice(*session));
  }
}

void AppE2E::close_expert_introduction() {
  ASSERT_TRUE(press(*session, {"button", "关闭专家介绍"}, 60s));
  ASSERT_EQ(wait_for("return document.querySelector(\"[aria-label='关闭专家介绍']\") ? null : true;"), true);
}

void AppE2E::wait_for_engine() {
  // Before the bridge exists, and while the engine reports itself unhealthy, the script gives null
  // and the wait goes on, for up to 60 seconds.
  ASSERT_EQ(wait_for("return window.__VELQUOR_BRIDGE__"
                     "  ? window.__VELQUOR_BRIDGE__.invoke('morvanta_health').then((h) => h.healthy || null) : null;",
                     60s),
            true);
}

bool AppE2E::type_prompt(const std::string& text) {
  return wait_for_script(*session, "task_flow_type.js", Json::array({text})) == true;
}

Json AppE2E::sign_in_stored(const std::string& phone, bool credit_upgrade_confirmed) {
  // The sign-in page shows that the program is up before its command is called.
  EXPECT_TRUE(wait_for_test_id("sign-in-page"));
  const Json tokens = service.issue_tokens(phone);
  const Json stored = call("auth_store_token", {{"accessToken", tokens["access_token"]},
                                                {"refreshToken", tokens["refresh_token"]},
                                                {"expiresAt", tokens["expires_at"]},
                                                {"creditUpgradeConfirmed", credit_upgrade_confirmed},
                                                {"expertFeatureConfirmed", true},
                                                {"sdkAccessKey", tokens["sdk_access_key"]}});
  EXPECT_TRUE(stored.contains("ok")) << stored;
  // The running page is still signed out; the restarted program has to find the stored tokens and
  // open the main view.
  restart_program();
  EXPECT_EQ(wait_for("return document.querySelector('[data-testid=main-view]') ? true : null;", 60s), true);
  return tokens;
}

std::string AppE2E::open_new_task_in(const std::filesystem::path& workspace) {
  std::filesystem::create_directories(workspace);
  const Json created = call("morvanta_new_session", {{"directory", workspace.string()}});
  EXPECT_TRUE(created.contains("ok")) << created;
  // EXPECT does not leave the function, so this check keeps the missing "ok" from being read
  // below.
  if (!created.contains("ok")) return {};
  const std::string id = created["ok"]["conversationId"];
  // Opens the conversation as a link from outside would: a second start of the program gets the
  // address and must end by itself with code 0 within 20 seconds, while the driven one keeps
  // running.
  Program link({"velquor://session/" + id});
  EXPECT_EQ(link.wait_exit(std::chrono::seconds(20)), std::optional<int>(0));
  if (wait_for("return document.querySelector('[data-testid=main-view]') ? true : null;") != true) return {};
  return id;
}

}  // namespace velquor::testing::e2e
