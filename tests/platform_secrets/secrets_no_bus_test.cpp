// Runs with no session bus at all: every call must come back with a clear error, not hang.
#include "platform/secrets/secrets.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace velquor::platform::secrets {
namespace {

constexpr std::string_view kService = "cn.velquor.secret";
const std::string kBusFailure = "secret_service_get_sync failed: ";

TEST(SecretsWithoutSessionBus, EveryCallFailsWithTheConnectionError) {
  ASSERT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "this test needs an environment without a bus";
  auto read = read_secret(kService, "auth.token");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().rfind(kBusFailure, 0), 0u) << read.error();
  EXPECT_GT(read.error().size(), kBusFailure.size()) << "the system's reason is part of the text";

  auto write = write_secret(kService, "auth.token", "value");
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().rfind(kBusFailure, 0), 0u) << write.error();

  auto erase = delete_secret(kService, "auth.token");
  ASSERT_FALSE(erase.has_value());
  EXPECT_EQ(erase.error().rfind(kBusFailure, 0), 0u) << erase.error();
}

TEST(SecretsWithoutSessionBus, SizeLimitIsCheckedBeforeAnyCall) {
  // At the limit the store is attempted (and fails for want of a bus); one byte more is
  // refused with the size text before anything is contacted.
  auto at_limit = write_secret(kService, "auth.token", std::string(kMaxSecretBytes, 'x'));
  ASSERT_FALSE(at_limit.has_value());
  EXPECT_EQ(at_limit.error().rfind(kBusFailure, 0), 0u) << at_limit.error();

  auto over = write_secret(kService, "auth.token", std::string(kMaxSecretBytes + 1, 'x'));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "Secret is 2561 bytes; Windows Credential Manager supports at most 2560 bytes");
}

TEST(SecretTargetName, IsServiceSlashKey) {
  EXPECT_EQ(secret_target_name("cn.velquor.secret", "auth.token"), "cn.velquor.secret/auth.token");
}

}  // namespace
}  // namespace velquor::platform::secrets
