// The login-token commands against a real, unlocked gnome-keyring on a private bus.
#include <gtest/gtest.h>

#include "commands/auth/auth_token_data.hpp"
#include "platform/secrets/secrets.hpp"
#include "support/fake_app.hpp"
#include "support/log_capture.hpp"
#include "support/page_call.hpp"
#include "support/temp_dir.hpp"

namespace velquor::commands::auth {
namespace {

namespace secrets = platform::secrets;
using testing::FakeApp;
using testing::page_call;

// The tests read and write the keyring directly under these names, so they must equal the names
// the commands use. A mismatch would make the checks on stored text fail, or let them look at a
// record the commands never touch.
const std::string kService = "cn.velquor.secret";
const std::string kToken = "auth.token";
const std::string kLegacy = "auth.access_token";

// Both records are deleted before each test because the keyring outlives the fixture, while the
// folder and the app are made anew. The helpers look at the keyring beside the commands, so a test
// can tell what was saved apart from what was answered.
class AuthCommands : public ::testing::Test {
 protected:
  testing::TempDir root_{"velquor-auth"};
  FakeApp app_{testing::make_states(root_.path())};
  testing::LogCapture log_;

  void SetUp() override {
    // Deleting must also succeed when nothing is stored, as in the first test on a new keyring.
    ASSERT_TRUE(secrets::delete_secret(kService, kToken));
    ASSERT_TRUE(secrets::delete_secret(kService, kLegacy));
  }
  // A read has two layers: the outer one says whether the keyring answered, the inner one whether
  // a record exists. A failed read also returns nullopt, but the expectation has then already
  // failed the test, so it cannot pass for a missing record.
  std::optional<std::string> stored(const std::string& key = kToken) {
    auto value = secrets::read_secret(kService, key);
    EXPECT_TRUE(value) << value.error();
    return value ? *value : std::nullopt;
  }
  // The assertion leaves only this helper. A failed write marks the test as failed, but the test
  // body goes on.
  void put(const std::string& key, const std::string& value) {
    ASSERT_TRUE(secrets::write_secret(kService, key, value));
  }
  Json store(Json args) {
    auto answer = page_call(app_, "auth_store_token", std::move(args));
    EXPECT_TRUE(answer.ok) << answer.error;
    return answer.value;
  }
  // Nothing secret may reach the log.
  void expect_log_free_of(std::initializer_list<std::string> secrets_) {
    // This is a plain substring search, so pick values that ordinary log text would not contain by
    // chance.
    const auto text = log_.text();
    for (const auto& s : secrets_) EXPECT_EQ(text.find(s), std::string::npos) << s << " in the log";
  }
};

TEST_F(AuthCommands, StoreRestoreAndClear) {
  // Having no record is a normal answer, null, and not an error.
  EXPECT_TRUE(page_call(app_, "auth_restore_token").value.is_null());
  // The token keeps its outer spaces while the engine key is trimmed, and a negative expiry is
  // stored as given.
  EXPECT_TRUE(
      store({{"accessToken", " at-1 "}, {"refreshToken", "rt-1"}, {"expiresAt", -5}, {"sdkAccessKey", "  key-1\t"}})
          .is_null());
  // Comparing the raw text also fixes the member order and shows that flags which were not given
  // are left out instead of being written as null or false.
  EXPECT_EQ(stored(), R"({"access_token":" at-1 ","refresh_token":"rt-1","expires_at":-5,"sdk_access_key":"key-1"})");
  auto restored = page_call(app_, "auth_restore_token");
  ASSERT_TRUE(restored.ok) << restored.error;
  EXPECT_EQ(
      restored.value,
      (Json{{"access_token", " at-1 "}, {"refresh_token", "rt-1"}, {"expires_at", -5}, {"sdk_access_key", "key-1"}}));
  EXPECT_TRUE(page_call(app_, "auth_clear_token").value.is_null());
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_TRUE(page_call(app_, "auth_restore_token").value.is_null());
  EXPECT_TRUE(page_call(app_, "auth_clear_token").ok);  // nothing stored: no error
  expect_log_free_of({"at-1", "rt-1", "key-1"});
}

TEST_F(AuthCommands, StoreMergesFlagsAndKeyWithTheStoredRecord) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    Json args;
    std::string after;
  };
  // Stored values end in 0 and given ones in 1, so the result shows which side each member came
  // from.
  const std::string full =
      R"({"access_token":"a0","refresh_token":"r0","expires_at":1,"credit_upgrade_confirmed":true,"expert_feature_confirmed":false,"sdk_access_key":"k0"})";
  // The expiry is the largest signed 64-bit number. A detour through a double would round it to
  // 9223372036854775808 and change the stored text.
  const Json tokens = {{"accessToken", "a1"}, {"refreshToken", "r1"}, {"expiresAt", 9223372036854775807LL}};
  // Works on a copy of the three required members, so one case cannot leak its extras into the
  // next.
  auto with = [&](Json extra) {
    Json args = tokens;
    for (auto& [k, v] : extra.items()) args[k] = v;
    return args;
  };
  // The closing brace is left off on purpose: each case appends its own optional members and then
  // the brace.
  const std::string head = R"({"access_token":"a1","refresh_token":"r1","expires_at":9223372036854775807)";
  const Case cases[] = {
      {"no record: only what was given", std::nullopt, tokens, head + "}"},
      {"flags and key kept when not given", full, tokens,
       head + R"(,"credit_upgrade_confirmed":true,"expert_feature_confirmed":false,"sdk_access_key":"k0"})"},
      {"blank key keeps the stored key", full, with({{"sdkAccessKey", " \t "}}),
       head + R"(,"credit_upgrade_confirmed":true,"expert_feature_confirmed":false,"sdk_access_key":"k0"})"},
      {"null members count as not given", full, with({{"sdkAccessKey", nullptr}, {"creditUpgradeConfirmed", nullptr}}),
       head + R"(,"credit_upgrade_confirmed":true,"expert_feature_confirmed":false,"sdk_access_key":"k0"})"},
      {"given values replace stored ones", full,
       with({{"sdkAccessKey", " k1 "}, {"creditUpgradeConfirmed", false}, {"expertFeatureConfirmed", true}}),
       head + R"(,"credit_upgrade_confirmed":false,"expert_feature_confirmed":true,"sdk_access_key":"k1"})"},
      {"an unreadable record counts as none", std::string("{not json"), with({{"creditUpgradeConfirmed", true}}),
       head + R"(,"credit_upgrade_confirmed":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the record written by the previous case would be merged into the next one, and
    // the case with no record would not be tested.
    ASSERT_TRUE(secrets::delete_secret(kService, kToken));
    if (c.before) put(kToken, *c.before);
    store(c.args);
    EXPECT_EQ(stored(), c.after);
  }
  expect_log_free_of({"k0", "k1", "a1"});
}

TEST_F(AuthCommands, OversizedRecordIsRefusedAndTheEarlierOneStays) {
  store({{"accessToken", "a"}, {"refreshToken", "r"}, {"expiresAt", 1}, {"sdkAccessKey", "k"}});
  // Kept as raw text, so even a partial overwrite by the refused call would show up below.
  const auto before = stored();
  // The 2600 characters of the access token exceed 2560 by themselves, so the refusal does not
  // depend on how much the surrounding JSON adds. The size in the message is not compared, only
  // the text before and after it.
  auto answer = page_call(app_, "auth_store_token",
                          {{"accessToken", std::string(2600, 'x')}, {"refreshToken", "r"}, {"expiresAt", 1}});
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.error.starts_with("Secret is ")) << answer.error;
  EXPECT_TRUE(answer.error.ends_with(" bytes; Windows Credential Manager supports at most 2560 bytes"));
  EXPECT_EQ(stored(), before);
}

TEST_F(AuthCommands, RestoreRepairsWhatCannotBeUsed) {
  // The last three fields say which records must survive the restore and which warning it must
  // log. An empty warning means the log is not checked for that case.
  struct Case {
    const char* name;
    std::optional<std::string> token;
    bool legacy;
    Json answer;
    bool token_left;
    bool legacy_left;
    std::string warning;
  };
  // A missing engine key and an empty one differ: without the member the record is dropped and
  // null is answered, with "" it is kept and returned. Unknown members such as "extra" are left
  // out of the answer. The legacy record goes when the token is absent or corrupt, but stays when
  // only the key is missing.
  const Case cases[] = {
      {"only a legacy record: removed", std::nullopt, true, nullptr, false, false, ""},
      {"corrupt record: removed with the legacy one", std::string("sekrit-not-json"), true, nullptr, false, false,
       "[WARN][velquor::commands::auth] Corrupted auth token, clearing: "},
      {"record without an engine key: removed, legacy stays",
       std::string(R"({"access_token":"sekrit","refresh_token":"r","expires_at":3})"), true, nullptr, false, true,
       "[WARN][velquor::commands::auth] Stored auth token has no sdk_access_key, clearing to force re-login"},
      {"an empty engine key is a key",
       std::string(R"({"extra":1,"sdk_access_key":"","expires_at":3,"refresh_token":"r","access_token":"a"})"), true,
       Json{{"access_token", "a"}, {"refresh_token", "r"}, {"expires_at", 3}, {"sdk_access_key", ""}}, true, true, ""},
      {"an empty value is no record", std::string(""), false, nullptr, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(secrets::delete_secret(kService, kToken));
    // The case before may have left its legacy record in place, so both are cleared.
    ASSERT_TRUE(secrets::delete_secret(kService, kLegacy));
    if (c.token) put(kToken, *c.token);
    if (c.legacy) put(kLegacy, "legacy-value");
    // The log keeps growing over the cases, so the count is compared with its value before the
    // call, not with 1.
    const auto warnings_before = c.warning.empty() ? 0 : log_.count(c.warning);
    auto answer = page_call(app_, "auth_restore_token");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, c.answer);
    EXPECT_EQ(stored().has_value(), c.token_left);
    EXPECT_EQ(stored(kLegacy).has_value(), c.legacy_left);
    if (!c.warning.empty()) {
      EXPECT_EQ(log_.count(c.warning), warnings_before + 1);
    }
  }
  // The corrupt record is itself the text "sekrit-not-json", so this also checks that the warning
  // about it does not quote what was stored.
  expect_log_free_of({"sekrit", "legacy-value"});
}

TEST_F(AuthCommands, ClearRemovesTheLegacyRecordToo) {
  // Neither value is valid JSON, so clearing must work without reading the records as tokens.
  put(kToken, "x");
  put(kLegacy, "y");
  EXPECT_TRUE(page_call(app_, "auth_clear_token").value.is_null());
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(stored(kLegacy), std::nullopt);
}

}  // namespace
}  // namespace velquor::commands::auth
