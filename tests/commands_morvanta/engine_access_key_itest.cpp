// The engine access key as the engine start reads it: from the login record in the keyring
// on the private session bus, trimmed, and none for every record that holds no usable key.
#include "commands/morvanta/engine_access_key.hpp"

#include <gtest/gtest.h>

#include "commands/auth/auth_token_data.hpp"
#include "platform/secrets/secrets.hpp"

namespace velquor::commands::morvanta {
namespace {

namespace secrets = platform::secrets;

std::string login_record(const std::optional<std::string>& key) {
  auth::AuthTokenData data;
  data.access_token = "access";
  data.refresh_token = "refresh";
  data.expires_at = 4102444800;
  data.sdk_access_key = key;
  return *auth::write_auth_token_data(data);
}

TEST(EngineAccessKey, ReadFromTheStoredLoginRecord) {
  struct Case {
    const char* name;
    std::optional<std::string> record;  // none: nothing stored
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"key with blanks around it", login_record("  stored-key \t"), "stored-key"},
      {"blank key", login_record(" \t "), std::nullopt},
      {"record without a key", login_record(std::nullopt), std::nullopt},
      {"record that does not parse", std::string("{not json"), std::nullopt},
      {"nothing stored", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.record) {
      ASSERT_TRUE(secrets::write_secret(auth::secret_service_name(), auth::kAuthTokenKey, *c.record));
    } else {
      ASSERT_TRUE(secrets::delete_secret(auth::secret_service_name(), auth::kAuthTokenKey));
    }
    EXPECT_EQ(read_engine_access_key(read_stored_login_record), c.expected);
  }
}

TEST(EngineAccessKey, AStoreThatCannotBeReadGivesNoKey) {
  const LoginRecordReader failing = []() -> Result<std::optional<std::string>> {
    return std::unexpected(std::string("the secret store is locked"));
  };
  EXPECT_EQ(read_engine_access_key(failing), std::nullopt);
}

}  // namespace
}  // namespace velquor::commands::morvanta
