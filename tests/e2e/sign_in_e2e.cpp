// Signing in in the real window against the stand-in service: the CAPTCHA in its frame, the
// SMS code, the window's modes, the login record in the keyring, a restart that restores the
// login, an expired access token refreshed once, a session that ended at the service, an
// offline start from the cached user record, and no secret anywhere the page or the log keeps.
#include <gtest/gtest.h>

#include "support/e2e_app.hpp"
#include "support/e2e_window.hpp"
#include "support/program.hpp"

namespace velquor::testing {
namespace {

using nlohmann::json;
using e2e::kPhone;

class SignInE2E : public e2e::AppE2E {
 protected:
  SignInE2E() : AppE2E("velquor-sign-in") {}

  json stored_record() { return call("auth_restore_token").value("ok", json()); }

  // Every text `secrets` names that appears in the log, local storage or IndexedDB.
  std::vector<std::string> leaked(const std::vector<std::string>& secrets) {
    auto stored = session->execute_async(e2e::page_script("sign_in_storage.js"));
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
  EXPECT_EQ(e2e::wait_for_geometry("1200x720"), "1200x720");
  const json record = stored_record();
  ASSERT_TRUE(record.is_object()) << record;
  const std::string access = record["access_token"], refresh = record["refresh_token"],
                    engine_key = record["sdk_access_key"];
  EXPECT_TRUE(engine_key.starts_with("sk_")) << "the engine key of the token answer is kept";
  const std::string api_key =
      json::parse(service.request("GET", "/api/users", "", {"Authorization: Bearer " + access}).body)["api_key"];
  // The cache holds the user record without its key.
  auto cached = session->execute_async(e2e::page_script("sign_in_storage.js"));
  ASSERT_TRUE(cached);
  EXPECT_EQ((*cached)["indexedDB"].value("mobile_phone", ""), kPhone) << *cached;

  // A restart restores the login; its expired access token is refreshed once.
  service.request("POST", "/__control/tokens/expire-access");
  const int refreshes_before = service.counters().value("POST /api/auth/tokens/refresh", 0);
  restart_program();
  ASSERT_TRUE(wait_for_test_id("main-view"));
  EXPECT_EQ(e2e::wait_for_geometry("1200x720"), "1200x720");
  EXPECT_EQ(service.counters().value("POST /api/auth/tokens/refresh", 0), refreshes_before + 1);
  const json refreshed = stored_record();
  EXPECT_NE(refreshed.value("refresh_token", refresh), refresh) << "the rotated refresh token is stored";
  EXPECT_EQ(refreshed.value("sdk_access_key", ""), engine_key);
  EXPECT_TRUE(
      session->execute("return document.querySelector('[data-testid=sign-in-page]') === null;").value_or(false));

  const std::vector<std::string> secrets = {
      access, refresh, refreshed.value("access_token", ""), refreshed.value("refresh_token", ""), engine_key, api_key};
  EXPECT_EQ(leaked(secrets), std::vector<std::string>{});

  // The session ended at the service: the next start signs out, back in the small window.
  service.request("POST", "/__control/tokens/expire-refresh");
  restart_program();
  ASSERT_TRUE(wait_for_test_id("sign-in-page"));
  // The window started large for the stored login and shrinks to the fixed sign-in size.
  EXPECT_EQ(e2e::wait_for_geometry("640x680"), "640x680");
  EXPECT_EQ(call("plugin:window|is_resizable"), (json{{"ok", false}}));
  EXPECT_EQ(call("auth_restore_token"), (json{{"ok", nullptr}}));
  auto after = session->execute_async(e2e::page_script("sign_in_storage.js"));
  ASSERT_TRUE(after);
  EXPECT_TRUE((*after)["indexedDB"].is_null()) << *after;
  EXPECT_EQ(leaked(secrets), std::vector<std::string>{});
}

TEST_F(SignInE2E, StartsOfflineFromTheCachedUserRecord) {
  sign_in_through_the_page();
  service.stop_now();
  restart_program();
  ASSERT_TRUE(wait_for_test_id("main-view"));
  EXPECT_EQ(e2e::wait_for_geometry("1200x720"), "1200x720");
  EXPECT_TRUE(stored_record().is_object());
}

}  // namespace
}  // namespace velquor::testing
