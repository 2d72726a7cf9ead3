// Without a reachable session bus every start runs on its own.
#include "app_harness.hpp"

namespace velquor::testing::app {
namespace {

TEST_F(ApplicationTest, WithoutSessionBusEachStartRunsAlone) {
  const std::string unreachable = "unix:path=/nonexistent/velquor-test-bus";
  Instance first({.arguments = {"velquor", "--automation"}, .bus_address = unreachable});
  auto startup = first.wait_event("startup");
  ASSERT_TRUE(startup) << first.error_output();
  EXPECT_EQ((*startup)["arguments"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"velquor", "--automation"}));
  EXPECT_EQ((*startup)["remote"], false);

  // A second start does not reach the first: it sets itself up.
  Instance second({.arguments = {"velquor", "velquor://session/abc"}, .bus_address = unreachable});
  ASSERT_TRUE(second.wait_event("startup")) << second.error_output();
  EXPECT_FALSE(first.wait_event("second", 200ms));

  first.send("quit 7");
  second.send("quit-thread 8");
  EXPECT_EQ(first.wait_exit(), 7);
  EXPECT_EQ(second.wait_exit(), 8);
}

}  // namespace
}  // namespace velquor::testing::app
