// The stand-in service's sign-in, token and user endpoints, its CAPTCHA parameters and the
// test controls the page's tests rely on.
#include <gtest/gtest.h>

#include <chrono>

#include "standin_service/service_process.hpp"

namespace velquor::testing {
namespace {

using nlohmann::json;

// Drives the account endpoints over HTTP, from a CAPTCHA parameter through a one-time code to a
// token pair and the user record. The helpers wrap one request each and mostly hand back the raw
// response, so a test can check refusals as well as successes. Tests that aren't about signing in
// start from issue_tokens and skip the code. Requests under /__control change what the service
// does with later ones, so the order of calls inside a test is part of what it checks.
class AccountTest : public StandinServiceSuite {
 protected:
  static constexpr const char* kPhone = "13800138000";

  // A fatal ASSERT can't be used in a helper that returns a value, so a bad status is recorded and
  // the parse still runs; it throws if the body isn't JSON.
  std::string captcha_param() {
    auto r = service_->post_json("/captcha/verify", {{"prefix", "vqtest"}, {"scene", "vqscene1"}});
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body)["param"];
  }
  StandinService::Response request_otp(const std::string& param, const std::string& phone = kPhone) {
    return service_->post_json("/api/auth/otp",
                               {{"mobile_phone", phone}, {"captcha_verify_param", param}, {"channel", 1}});
  }
  // Any status but 200 becomes an empty string, so callers must check the length before using the
  // code. The phone goes into the query unescaped and must therefore be plain digits.
  std::string last_otp(const std::string& phone = kPhone) {
    auto r = service_->request("GET", "/__control/otp?mobile_phone=" + phone);
    return r.status == 200 ? json::parse(r.body)["otp"].get<std::string>() : "";
  }
  // Throws when the body isn't JSON. An object without "error" gives null, so the caller's
  // comparison fails instead.
  json error_of(const StandinService::Response& r) { return json::parse(r.body)["error"]; }
  StandinService::Response users(const std::string& access) {
    return service_->request("GET", "/api/users", "", {"Authorization: Bearer " + access});
  }
  // Sends no bearer header: the refresh token in the body is the only credential, which is why
  // this can work after the access token has expired.
  StandinService::Response refresh(const std::string& token) {
    return service_->post_json("/api/auth/tokens/refresh", {{"refresh_token", token}});
  }
};

TEST_F(AccountTest, ACodeNeedsASingleUseCaptchaParameterAndSignsANewUserIn) {
  const std::string param = captcha_param();
  // Sent before the good request for the same phone: the 204 that follows shows that a refused
  // parameter doesn't start the resend interval.
  EXPECT_EQ(request_otp("forged.param").status, 400);
  EXPECT_EQ(request_otp(param).status, 204);
  // Uses another phone so that the interval running for kPhone can't be the cause. The refusal
  // must come from the spent parameter, as the field name confirms.
  auto reused = request_otp(param, "13900139000");
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(error_of(reused)["field"], "captcha_verify_param");
  // A second code within the interval is refused; the code is printed for a person to read.
  EXPECT_EQ(request_otp(captcha_param()).status, 429);
  const std::string otp = last_otp();
  // Fatal, because last_otp gives an empty string on failure and the sign-in steps below would
  // then fail for the wrong reason.
  ASSERT_EQ(otp.size(), 6u);
  EXPECT_NE(service_->log().find(std::string("[sms] verification code for ") + kPhone + ": " + otp), std::string::npos);

  // Seven characters can't match the six-character code checked above, whatever code was drawn.
  auto wrong = service_->post_json("/api/auth/tokens", {{"mobile_phone", kPhone}, {"otp", "000000x"}, {"channel", 1}});
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(error_of(wrong)["message"].get<std::string>().find("邀请码"), std::string::npos);
  // The right code with an unknown referral code is also a 400, so only the message tells this
  // case from a wrong code: it names the invitation code, and the earlier one must not.
  auto invitation = service_->post_json(
      "/api/auth/tokens", {{"mobile_phone", kPhone}, {"otp", otp}, {"referral_code", "NOPE"}, {"channel", 1}});
  EXPECT_EQ(invitation.status, 400);
  EXPECT_NE(error_of(invitation)["message"].get<std::string>().find("邀请码"), std::string::npos);

  // The same code still works here, so neither refusal above used it up. Moving this request
  // before them would spend the code.
  auto signed_in = service_->post_json("/api/auth/tokens", {{"mobile_phone", kPhone}, {"otp", otp}, {"channel", 1}});
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  const json tokens = json::parse(signed_in.body);
  EXPECT_EQ(tokens["is_new_user"], true);
  for (const auto* key : {"access_token", "refresh_token", "sdk_access_key"})
    EXPECT_TRUE(tokens[key].is_string()) << key;
  EXPECT_TRUE(tokens["expires_at"].is_number_integer());
  // The code is used up.
  EXPECT_EQ(service_->post_json("/api/auth/tokens", {{"mobile_phone", kPhone}, {"otp", otp}, {"channel", 1}}).status,
            400);

  auto user = users(tokens["access_token"]);
  ASSERT_EQ(user.status, 200);
  const json record = json::parse(user.body);
  EXPECT_EQ(record["mobile_phone"], kPhone);
  EXPECT_TRUE(record["api_key"].is_string());
  // The SDK key is handed out with the tokens only; the user record carries api_key instead.
  EXPECT_FALSE(record.contains("sdk_access_key"));
}

TEST_F(AccountTest, RefreshRotatesTokensUntilTheSessionExpires) {
  const json tokens = service_->issue_tokens(kPhone);
  // Ends access tokens but leaves the refresh token usable, which the refresh below depends on.
  service_->request("POST", "/__control/tokens/expire-access");
  EXPECT_EQ(users(tokens["access_token"]).status, 401);
  // Only a real access token counts anywhere.
  EXPECT_EQ(service_->request("GET", "/api/experts", "", {"Authorization: Bearer made-up"}).status, 401);

  auto first = refresh(tokens["refresh_token"]);
  ASSERT_EQ(first.status, 200) << first.body;
  const json rotated = json::parse(first.body);
  // Rotation replaces both tokens but doesn't extend the session, so refreshing can't keep it
  // alive forever.
  EXPECT_EQ(rotated["expires_at"], tokens["expires_at"]) << "the session's end stays";
  EXPECT_EQ(users(rotated["access_token"]).status, 200);
  EXPECT_EQ(refresh(tokens["refresh_token"]).status, 401) << "the old refresh token is gone";

  service_->request("POST", "/__control/tokens/expire-refresh");
  EXPECT_EQ(refresh(rotated["refresh_token"]).status, 401);
  // This token answered 200 before the refresh side was expired. An access token must not outlive
  // its session.
  EXPECT_EQ(users(rotated["access_token"]).status, 401);
}

TEST_F(AccountTest, DeletingTheTokensRevokesTheSession) {
  const json tokens = service_->issue_tokens(kPhone);
  const std::string bearer = "Authorization: Bearer " + tokens["access_token"].get<std::string>();
  EXPECT_EQ(service_->request("DELETE", "/api/auth/tokens", "", {bearer}).status, 204);
  // The first call revoked the very token that authorises this one, so the repeat is a 401 rather
  // than a second 204.
  EXPECT_EQ(service_->request("DELETE", "/api/auth/tokens", "", {bearer}).status, 401);
  EXPECT_EQ(refresh(tokens["refresh_token"]).status, 401);
}

TEST_F(AccountTest, KnobsAndInjectedFailuresShapeTheNextAnswers) {
  const json tokens = service_->issue_tokens(kPhone);
  // A count of one affects just the next user read: the first read below lacks api_key and the
  // second has it again. The refused knob in between doesn't disturb the pending count.
  ASSERT_EQ(service_->post_json("/__control/auth", {{"apiKeyMissingCalls", 1}}).status, 200);
  EXPECT_EQ(service_->post_json("/__control/auth", {{"noSuchKnob", 1}}).status, 400);
  EXPECT_FALSE(json::parse(users(tokens["access_token"]).body).contains("api_key"));
  EXPECT_TRUE(json::parse(users(tokens["access_token"]).body).contains("api_key"));

  // Pairs a shape name, as the fail control takes it, with the body the route must then answer.
  // The same message, code, field and request_id are sent for each shape, and the shape decides
  // which of them appear.
  struct Case {
    const char* shape;
    const char* body;
  };
  for (const auto& c :
       {Case{"object", R"({"error":{"code":"E1","field":"f","message":"m","request_id":"r"}})"},
        Case{"text", R"({"error":"m"})"}, Case{"top", R"({"code":"E1","field":"f","message":"m","request_id":"r"})"},
        Case{"plain", "m"}, Case{"empty", ""}}) {
    // No count is given, so the failure applies once. Each pass arms one and uses it up with a
    // single user read, leaving nothing behind for the next shape.
    ASSERT_EQ(service_
                  ->post_json("/__control/fail", {{"method", "GET"},
                                                  {"path", "/api/users"},
                                                  {"status", 503},
                                                  {"shape", c.shape},
                                                  {"message", "m"},
                                                  {"code", "E1"},
                                                  {"field", "f"},
                                                  {"request_id", "r"}})
                  .status,
              200);
    auto failed = users(tokens["access_token"]);
    EXPECT_EQ(failed.status, 503) << c.shape;
    // These two bodies aren't JSON and json::parse would throw on them, so they are compared as
    // raw text. The others are compared parsed, which ignores key order and spacing.
    if (std::string(c.shape) == "plain" || std::string(c.shape) == "empty")
      EXPECT_EQ(failed.body, c.body);
    else
      EXPECT_EQ(json::parse(failed.body), json::parse(c.body)) << c.shape;
  }
  service_->post_json("/__control/fail", {{"method", "POST"},
                                          {"path", "/api/auth/tokens/refresh"},
                                          {"count", 2},
                                          {"status", 500},
                                          {"shape", "text"},
                                          {"message", "down"}});
  // Two injected failures, then the real answer. The same refresh token works on the third call
  // because a failed answer doesn't rotate it.
  EXPECT_EQ(refresh(tokens["refresh_token"]).status, 500);
  EXPECT_EQ(refresh(tokens["refresh_token"]).status, 500);
  EXPECT_EQ(refresh(tokens["refresh_token"]).status, 200);
  // Injected failures are counted too: 2 failed + 1 real refresh = 3. For the user route it is 2
  // reads for the knob + 5 shapes = 7.
  EXPECT_EQ(service_->counters()["POST /api/auth/tokens/refresh"], 3);
  EXPECT_EQ(service_->counters()["GET /api/users"], 7);
}

// A slowed route answers late the given number of times, then at once; a slow answer still does
// the route's work (and an injected failure still applies after the wait).
TEST_F(AccountTest, SlowAnswersWaitBeforeTheRouteAnswers) {
  const json tokens = service_->issue_tokens(kPhone);
  // Measures the whole round trip on a monotonic clock, so the lower bounds hold whatever the
  // machine's load, while the upper bounds need a plain request to finish within 600 ms.
  const auto timed = [&] {
    const auto start = std::chrono::steady_clock::now();
    const auto r = users(tokens["access_token"]);
    return std::pair{r.status, std::chrono::steady_clock::now() - start};
  };
  // In turn: no delay, no method, a delay that is too long, and a count of zero.
  for (const json& bad :
       {json{{"method", "GET"}, {"path", "/api/users"}}, json{{"path", "/api/users"}, {"delay_ms", 5}},
        json{{"method", "GET"}, {"path", "/api/users"}, {"delay_ms", 120001}},
        json{{"method", "GET"}, {"path", "/api/users"}, {"delay_ms", 5}, {"count", 0}}}) {
    EXPECT_EQ(service_->post_json("/__control/slow", bad).status, 400) << bad;
  }
  // The lower-case method must still match GET requests.
  ASSERT_EQ(
      service_
          ->post_json("/__control/slow", {{"method", "get"}, {"path", "/api/users"}, {"count", 2}, {"delay_ms", 600}})
          .status,
      200);
  // Overlaps with the slowdown: call one waits and fails, call two waits and succeeds, call three
  // is immediate. The failed call therefore uses up one of the two slow answers.
  ASSERT_EQ(service_->post_json("/__control/fail", {{"method", "GET"}, {"path", "/api/users"}, {"status", 503}}).status,
            200);
  const auto [failed, first] = timed();
  EXPECT_EQ(failed, 503);
  EXPECT_GE(first, std::chrono::milliseconds(600));
  const auto [ok, second] = timed();
  EXPECT_EQ(ok, 200);
  EXPECT_GE(second, std::chrono::milliseconds(600));
  EXPECT_LT(timed().second, std::chrono::milliseconds(600));

  // A reset forgets what was asked.
  ASSERT_EQ(
      service_->post_json("/__control/slow", {{"method", "GET"}, {"path", "/api/users"}, {"delay_ms", 600}}).status,
      200);
  ASSERT_EQ(service_->post_json("/__control/reset", json::object()).status, 200);
  // Fresh tokens, so the timing check doesn't depend on the old ones surviving the reset. The
  // delay armed above was never used, so a quick answer shows the reset dropped it.
  const json again = service_->issue_tokens(kPhone);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(users(again["access_token"]).status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
}

TEST_F(AccountTest, TheCaptchaFrameAndWidgetFollowTheTestMode) {
  auto frame = service_->request("GET", "/captcha/frame.html");
  EXPECT_EQ(frame.status, 200);
  EXPECT_NE(frame.body.find("frame.js"), std::string::npos);
  // The mode is written into the served script as a constant, so a page must load the script again
  // to see a change.
  EXPECT_NE(service_->request("GET", "/captcha/captcha.js").body.find("const MODE = 'ok'"), std::string::npos);
  service_->post_json("/__control/captcha", {{"mode", "init-error"}});
  EXPECT_NE(service_->request("GET", "/captcha/captcha.js").body.find("const MODE = 'init-error'"), std::string::npos);
  service_->post_json("/__control/captcha", {{"mode", "missing"}});
  EXPECT_EQ(service_->request("GET", "/captcha/captcha.js").status, 404);
  EXPECT_EQ(service_->post_json("/__control/captcha", {{"mode", "other"}}).status, 400);
  // The mode is still "missing" here, since the unknown one was refused; the 200 below shows that
  // a reset restores the script.
  service_->reset();
  EXPECT_EQ(service_->request("GET", "/captcha/captcha.js").status, 200);
}

}  // namespace
}  // namespace velquor::testing
