// The stand-in service's referral endpoint: the caller's code, the users who signed up with
// it, and its 401 and 500 answers.
#include <gtest/gtest.h>

#include <regex>

#include "standin_service/service_process.hpp"

namespace velquor::testing {
namespace {

using nlohmann::json;

// Each test here starts from a reset service, because the suite's SetUp resets it. The tests can
// therefore all sign in the same number, 13800000001, and still expect an account without
// invitations.
class ReferralsTest : public StandinServiceSuite {
 protected:
  // Gives back whatever the service answers, without checking the status, so the tests can also
  // pass a made-up token or provoke a failure.
  StandinService::Response referrals(const std::string& access) {
    return service_->request("GET", "/api/referrals", "", {"Authorization: Bearer " + access});
  }
};

TEST_F(ReferralsTest, ANewUserHasACodeAndNoInvitations) {
  const json tokens = service_->issue_tokens("13800000001");
  auto answer = referrals(tokens["access_token"]);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const json info = json::parse(answer.body);
  // regex_match has to cover the whole string, so a code with a seventh hex digit or lower-case
  // letters fails.
  EXPECT_TRUE(std::regex_match(info["referral_code"].get<std::string>(), std::regex("VQ[0-9A-F]{6}")));
  EXPECT_EQ(info["invitee_count"], 0);
  EXPECT_EQ(info["reward_credits"], 0);
  EXPECT_EQ(info["referral_records"], json::array());
}

TEST_F(ReferralsTest, UsersWhoSignUpWithTheCodeAreRecordedNewestFirstWithMaskedNumbers) {
  const json inviter = service_->issue_tokens("13800000001");
  const std::string code = json::parse(referrals(inviter["access_token"]).body)["referral_code"];
  // The order matters: 139… signs up first and 137… second, so the newest-first list below must
  // begin with 137….
  for (const char* phone : {"13900000002", "13700000003"}) {
    ASSERT_EQ(service_->post_json("/__control/tokens", {{"mobile_phone", phone}, {"referral_code", code}}).status, 200);
  }
  // Signing in again is no second invitation; an unknown code invites nobody.
  service_->post_json("/__control/tokens", {{"mobile_phone", "13900000002"}, {"referral_code", code}});
  service_->post_json("/__control/tokens", {{"mobile_phone", "13600000004"}, {"referral_code", "NOPE"}});

  const json info = json::parse(referrals(inviter["access_token"]).body);
  EXPECT_EQ(info["invitee_count"], 2);
  // Two invitees at 2000 credits each; a repeated sign-in that was counted as well would show up
  // here.
  EXPECT_EQ(info["reward_credits"], 4000);
  // An ASSERT, because the lines below index records 0 and 1, which must exist.
  ASSERT_EQ(info["referral_records"].size(), 2u);
  // The first three and last four digits stay: 13700000003 becomes 137****0003.
  EXPECT_EQ(info["referral_records"][0]["mobile_phone"], "137****0003");
  EXPECT_EQ(info["referral_records"][1]["mobile_phone"], "139****0002");
  // The time differs from run to run, so only its shape is checked.
  EXPECT_TRUE(std::regex_match(info["referral_records"][0]["invited_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
}

TEST_F(ReferralsTest, AnswersUnauthorisedWithoutAValidTokenAndFailsOnDemand) {
  auto missing = service_->request("GET", "/api/referrals");
  EXPECT_EQ(missing.status, 401);
  EXPECT_EQ(json::parse(missing.body)["error"]["message"], "登录已过期，请重新登录");
  EXPECT_EQ(referrals("made-up").status, 401);

  const json tokens = service_->issue_tokens("13800000001");
  // The failure is armed without a count and holds for one call: the first GET below gets the 500,
  // the second reaches the route again.
  ASSERT_EQ(service_
                ->post_json("/__control/fail",
                            {{"method", "GET"}, {"path", "/api/referrals"}, {"status", 500}, {"message", "down"}})
                .status,
            200);
  EXPECT_EQ(referrals(tokens["access_token"]).status, 500);
  EXPECT_EQ(referrals(tokens["access_token"]).status, 200);
}

}  // namespace
}  // namespace velquor::testing
