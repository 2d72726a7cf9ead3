// Single-instance behaviour on the private session bus: every instance is a process.
#include "app_harness.hpp"

#include "support/refusing_bus.hpp"
#include "support/temp_dir.hpp"

namespace velquor::testing::app {
namespace {

using Strings = std::vector<std::string>;

// Starts the application in child processes and judges it from outside, by exit code, error output
// and the events each process reports. A typical test waits for startup, sends a text command such
// as quit 0 and waits for the exit. The full list of event names is compared only after that,
// because it can still grow while the process runs. A start made while another instance holds the
// name shows up as a second event in the running one.
TEST_F(ApplicationTest, FirstStartRunsSetupWithItsArgumentsUntouched) {
  // Several of these look like options GApplication would act on itself, such as
  // --gapplication-service, so the equality below proves that none was consumed, reordered or
  // dropped.
  const Strings arguments = {
      "/usr/bin/velquor", "--automation", "velquor://session/x", "--gapplication-service", "--help", "--", "-x"};
  Instance primary({.arguments = arguments});
  auto startup = primary.wait_event("startup");
  ASSERT_TRUE(startup) << primary.error_output();
  EXPECT_EQ((*startup)["arguments"].get<Strings>(), arguments);
  EXPECT_EQ((*startup)["id"], "cn.velquor");
  EXPECT_EQ((*startup)["remote"], false);
  EXPECT_EQ((*startup)["gtk"], true) << "GTK is initialised before set-up runs";

  // It keeps running without any window until asked to stop.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(primary.wait_exit(0ms));
  primary.send("quit 0");
  EXPECT_EQ(primary.wait_exit(), 0);
  EXPECT_EQ(primary.event_names(), (Strings{"startup", "exit", "returned"}));
}

TEST_F(ApplicationTest, SecondStartHandsOverArgumentsAndDirectoryAndEndsAtOnce) {
  Instance primary({.arguments = {"/usr/bin/velquor"}});
  ASSERT_TRUE(primary.wait_event("startup")) << primary.error_output();

  // A directory of its own keeps the cwd check from passing by accident, since the primary was not
  // started there.
  TempDir directory("velquor-cwd");
  const Strings second_arguments = {
      "/opt/velquor/velquor", "velquor://session/abc", "--gapplication-service", "--", "-h", "two words", "ü令"};
  Instance second({.arguments = second_arguments, .working_directory = directory.path().string()});
  EXPECT_EQ(second.wait_exit(), 0) << second.error_output();
  // The process has already ended, so no later event can arrive and a wait of zero is enough.
  EXPECT_FALSE(second.wait_event("startup", 0ms)) << "a second start runs no set-up of its own";
  EXPECT_FALSE(second.wait_event("exit", 0ms));

  auto handed = primary.wait_event("second");
  ASSERT_TRUE(handed) << primary.error_output();
  EXPECT_EQ((*handed)["arguments"].get<Strings>(), second_arguments);
  EXPECT_EQ((*handed)["cwd"], directory.path().string());

  // A start with nothing but the program path arrives as such.
  Instance bare({.arguments = {"velquor"}});
  // This hand-over is checked through the event list at the end, where it accounts for the other
  // second entry.
  EXPECT_EQ(bare.wait_exit(), 0);

  primary.send("quit 3");
  EXPECT_EQ(primary.wait_exit(), 3);
  EXPECT_EQ(primary.event_names(), (Strings{"startup", "second", "second", "exit", "returned"}));
}

TEST_F(ApplicationTest, ExitRequestedFromAnotherThreadEndsTheLoopWithThatCode) {
  Instance primary({.arguments = {"velquor"}});
  ASSERT_TRUE(primary.wait_event("startup")) << primary.error_output();
  primary.send("quit-thread 5");
  EXPECT_EQ(primary.wait_exit(), 5);
  auto returned = primary.wait_event("returned");
  ASSERT_TRUE(returned);
  // This event carries a bare number, which must match the exit code of the process.
  EXPECT_EQ(*returned, 5);
  EXPECT_EQ(primary.event_names(), (Strings{"startup", "exit", "returned"})) << "on_exit runs once, before run returns";
}

TEST_F(ApplicationTest, AfterTheFirstInstanceEndsTheNextStartIsTheFirstAgain) {
  {
    Instance first({.arguments = {"velquor"}});
    ASSERT_TRUE(first.wait_event("startup")) << first.error_output();
    first.send("quit 0");
    // The exit has to be complete before the next start; an instance still running would be handed
    // the arguments instead.
    ASSERT_EQ(first.wait_exit(), 0);
  }
  Instance next({.arguments = {"velquor", "velquor://session/y"}});
  auto startup = next.wait_event("startup");
  ASSERT_TRUE(startup) << next.error_output();
  EXPECT_EQ((*startup)["arguments"].get<Strings>(), (Strings{"velquor", "velquor://session/y"}));
  next.send("quit 0");
  EXPECT_EQ(next.wait_exit(), 0);
}

TEST_F(ApplicationTest, FailedSetupIsFatal) {
  Instance primary({.role = "failing", .arguments = {"velquor"}});
  EXPECT_EQ(primary.wait_exit(), 1);
  EXPECT_NE(primary.error_output().find("Failed to setup app: the tray could not be created\n"), std::string::npos)
      << primary.error_output();
  // The startup event is reported even though set-up fails, so its presence does not mean that
  // set-up succeeded.
  EXPECT_EQ(primary.event_names(), (Strings{"startup", "returned"})) << "no exit callback after a failed start";

  // The failed instance did not keep the name: the next start runs its own set-up.
  Instance next({.arguments = {"velquor"}});
  ASSERT_TRUE(next.wait_event("startup")) << next.error_output();
  next.send("quit 0");
  EXPECT_EQ(next.wait_exit(), 0);
}

TEST_F(ApplicationTest, ABusThatRefusesTheNameLeavesTheApplicationUnbuilt) {
  // The bus is declared before the instance so that it outlives it, as locals are destroyed in
  // reverse order.
  RefusingBus bus{std::string(platform::application::kApplicationId)};
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  Instance refused({.arguments = {"velquor", "--automation"}, .bus_address = bus.address()});
  // Code 2 sets this case apart from a failed set-up, which ends with 1.
  EXPECT_EQ(refused.wait_exit(), 2) << refused.error_output();
  auto reason = refused.wait_event("not-built", 0ms);
  ASSERT_TRUE(reason) << refused.error_output();
  EXPECT_NE(reason->get<std::string>().find("not allowed to own the service \"cn.velquor\""), std::string::npos)
      << *reason;
  EXPECT_EQ(refused.event_names(), (Strings{"not-built"})) << "no set-up and no exit callback";
  EXPECT_EQ(refused.error_output().find("Failed to register"), std::string::npos)
      << "the reason is the caller's to report:\n"
      << refused.error_output();
}

}  // namespace
}  // namespace velquor::testing::app
