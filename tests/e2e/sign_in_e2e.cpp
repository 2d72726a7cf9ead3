// Signing in in the real window against the stand-in service: the CAPTCHA in its frame, the
// SMS code, the window's modes, the login record in the keyring, a restart that restores the
// login, an expired access token refreshed once, a session that ended at the service, an
// offline start from the cached user record, and no secret anywhere the page or the log keeps.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/standin_window_e2e.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kPhone = "13800138000";

std::string window_geometry() {
  auto ids = visible_windows("Velquor");
  if (ids.size() != 1) return "none";
  auto out = run_command({"xdotool", "getwindowgeometry", ids[0]}, std::chrono::seconds(5));
  std::smatch m;
  if (!out || !std::regex_search(*out, m, std::regex(R"(Geometry: (\d+x\d+))"))) return "none";
  return m[1].str();
}

std::string wait_for_geometry(const std::string& expected) {
  std::string seen = "none";
  for (int i = 0; i < 150 && seen != expected; ++i) {
    seen = window_geometry();
    if (seen != expected) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return seen;
}

class SignInE2E : public StandinWindowE2E {
 protected:
  SignInE2E() : StandinWindowE2E("velquor-sign-in") {}

  // Calls a command from the page; {ok} or {error}.
  json call(const std::string& name) {
    auto r = session->execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.__VELQUOR_BRIDGE__.invoke(arguments[0], {}).then((v) => done({ok: v}), (e) => done({error: String(e)}));",
        json::array({name}));
    return r ? *r : json{{"error", r.error()}};
  }
  // Types into the field labelled `label` as the page's input handler sees it.
  void type(const std::string& label, const std::string& text) {
    auto r = session->execute(script("sign_in_type.js"), json::array({label, text}));
    ASSERT_TRUE(r && *r == true) << (r ? r->dump() : r.error());
  }

  // The whole sign-in of a new user through the page.
  void sign_in_through_the_page() {
    ASSERT_TRUE(wait_for_test_id("sign-in-page"));
    EXPECT_EQ(wait_for_geometry("640x680"), "640x680");
    click("input[aria-label='同意服务条款和隐私政策']");
    type("手机号", kPhone);
    // The code button is usable once the widget in its frame is ready.
    ASSERT_EQ(wait_for("const b = document.querySelector('[id^=aliyun-captcha-button-]');"
                       "return b && b.dataset.captchaState === 'ready' && !b.disabled ? true : null;"),
              true);
    click("[id^=aliyun-captcha-button-]");
    auto frame = session->find("[data-testid=captcha-frame-host] iframe");
    ASSERT_TRUE(frame) << frame.error();
    auto switched = session->switch_to_frame(*frame);
    ASSERT_TRUE(switched) << switched.error();
    click("[data-testid=captcha-solve]");
    ASSERT_TRUE(session->switch_to_parent_frame());
    ASSERT_TRUE(wait_for("const b = document.querySelector('[id^=aliyun-captcha-button-]');"
                         "return b && b.textContent.startsWith('重新发送') ? true : null;")
                    .is_boolean());
    auto otp = service.request("GET", std::string("/__control/otp?mobile_phone=") + kPhone);
    ASSERT_EQ(otp.status, 200);
    type("验证码", json::parse(otp.body)["otp"]);
    click("button[type=submit]");
    ASSERT_TRUE(wait_for_test_id("main-view"));
  }

  json stored_record() { return call("auth_restore_token").value("ok", json()); }

  // Every text `secrets` names that appears in the log, local storage or IndexedDB.
  std::vector<std::string> leaked(const std::vector<std::string>& secrets) {
    auto stored = session->execute_async(script("sign_in_storage.js"));
    const std::string page = stored ? stored->dump() : stored.error();
    const std::string log = read_log();
    std::vector<std::string> found;
    for (const auto& s : secrets) {
      if (s.empty()) continue;
      if (log.find(s) != std::string::npos) found.push_back("log: " + s);
      if (page.find(s) != std::string::npos) found.push_back("page storage: " + s);
    }
    return found;
  }

};

TEST_F(SignInE2E, SignsInRestoresRefreshesAndEndsWithoutLeakingSecrets) {
  sign_in_through_the_page();
  EXPECT_EQ(wait_for_geometry("1200x720"), "1200x720");
  const json record = stored_record();
  ASSERT_TRUE(record.is_object()) << record;
  const std::string access = record["access_token"], refresh = record["refresh_token"], engine_key = record["sdk_access_key"];
  EXPECT_TRUE(engine_key.starts_with("sk_")) << "the engine key of the token answer is kept";
  const std::string api_key =
      json::parse(service.request("GET", "/api/users", "", {"Authorization: Bearer " + access}).body)["api_key"];
  // The cache holds the user record without its key.
  auto cached = session->execute_async(script("sign_in_storage.js"));
  ASSERT_TRUE(cached);
  EXPECT_EQ((*cached)["indexedDB"].value("mobile_phone", ""), kPhone) << *cached;

  // A restart restores the login; its expired access token is refreshed once.
  service.request("POST", "/__control/tokens/expire-access");
  const int refreshes_before = service.counters().value("POST /api/auth/tokens/refresh", 0);
  restart_program();
  ASSERT_TRUE(wait_for_test_id("main-view"));
  EXPECT_EQ(wait_for_geometry("1200x720"), "1200x720");
  EXPECT_EQ(service.counters().value("POST /api/auth/tokens/refresh", 0), refreshes_before + 1);
  const json refreshed = stored_record();
  EXPECT_NE(refreshed.value("refresh_token", refresh), refresh) << "the rotated refresh token is stored";
  EXPECT_EQ(refreshed.value("sdk_access_key", ""), engine_key);
  EXPECT_TRUE(session->execute("return document.querySelector('[data-testid=sign-in-page]') === null;").value_or(false));

  const std::vector<std::string> secrets = {access, refresh, refreshed.value("access_token", ""),
                                            refreshed.value("refresh_token", ""), engine_key, api_key};
  EXPECT_EQ(leaked(secrets), std::vector<std::string>{});

  // The session ended at the service: the next start signs out, back in the small window.
  service.request("POST", "/__control/tokens/expire-refresh");
  restart_program();
  ASSERT_TRUE(wait_for_test_id("sign-in-page"));
  EXPECT_EQ(call("auth_restore_token"), (json{{"ok", nullptr}}));
  auto after = session->execute_async(script("sign_in_storage.js"));
  ASSERT_TRUE(after);
  EXPECT_TRUE((*after)["indexedDB"].is_null()) << *after;
  EXPECT_EQ(leaked(secrets), std::vector<std::string>{});
}

TEST_F(SignInE2E, StartsOfflineFromTheCachedUserRecord) {
  sign_in_through_the_page();
  service.stop_now();
  restart_program();
  ASSERT_TRUE(wait_for_test_id("main-view"));
  EXPECT_EQ(wait_for_geometry("1200x720"), "1200x720");
  EXPECT_TRUE(stored_record().is_object());
}

}  // namespace
}  // namespace velquor::testing
