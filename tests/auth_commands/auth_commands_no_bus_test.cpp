// Without any session bus the commands answer the store's error at once, never hang.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "support/fake_app.hpp"
#include "support/page_call.hpp"
#include "support/temp_dir.hpp"

namespace velquor {
namespace {

TEST(AuthCommandsWithoutSecretService, EveryCommandFailsClearlyAndQuickly) {
  // With a bus address set, the commands might reach a real keyring and change it, so the test
  // stops here.
  ASSERT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "this test needs an environment without a bus";
  testing::TempDir root("velquor-auth");
  testing::FakeApp app(testing::make_states(root.path()));
  const Json store = {{"accessToken", "a"}, {"refreshToken", "r"}, {"expiresAt", 1}};
  for (const auto& [name, args] :
       {std::pair{"auth_restore_token", Json::object()}, std::pair{"auth_store_token", store},
        std::pair{"auth_clear_token", Json::object()}}) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = testing::page_call(app, name, args);
    // An answer that never came is told apart from an answer that is an error.
    EXPECT_TRUE(answer.answered) << name;
    EXPECT_FALSE(answer.ok) << name;
    // Storing and clearing fail with the same lookup error as restoring.
    EXPECT_TRUE(answer.error.starts_with("secret_service_get_sync failed: ")) << name << ": " << answer.error;
    // The limit catches a command that waits for a bus. The steady clock keeps changes of the
    // system time out of the measurement.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << name;
  }
}

}  // namespace
}  // namespace velquor
