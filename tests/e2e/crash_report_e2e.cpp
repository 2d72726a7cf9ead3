// Crash reports of the window through the real program in a virtual desktop: an error the
// page does not catch reaches the crash intake, and when the window's web process dies the
// end is reported and the page comes back in a new web process.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "platform/application/application.hpp"
#include "standin_service/service_process.hpp"
#include "support/child_processes.hpp"
#include "support/program.hpp"
#include "support/refusing_bus.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace velquor::testing {
namespace {

// The pids of the program's web processes.
std::vector<int> web_processes(int program) { return children_named(program, "WebKitWebProces"); }

class CrashReportE2E : public ::testing::Test {
 protected:
  StandinService service;
  TempDir dir{"velquor-crash-e2e"};
  void SetUp() override { ::setenv("VELQUOR_DEPLOYMENT", service.write_deployment(dir.path()).c_str(), 1); }
  void TearDown() override { ::unsetenv("VELQUOR_DEPLOYMENT"); }

  // The reports the intake kept, once there are `n` (or after the limit).
  nlohmann::json reports(std::size_t n, std::chrono::milliseconds limit = 20s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto r = nlohmann::json::parse(service.request("GET", "/__control/crash-reports").body);
      if (r.size() >= n || std::chrono::steady_clock::now() >= end) return r;
      std::this_thread::sleep_for(50ms);
    }
  }
  bool service_was_asked(const std::string& path) const {
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      for (const auto& r : service.requests())
        if (r["path"].get<std::string>().starts_with(path)) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(50ms);
    }
  }
};

TEST_F(CrashReportE2E, AnErrorThePageDoesNotCatchReachesTheIntake) {
  auto driver = WebDriver::start();
  ASSERT_TRUE(driver) << driver.error();
  auto session = (*driver)->new_session(program_path());
  ASSERT_TRUE(session) << session.error();
  bool ready = false;
  for (int i = 0; i < 200 && !ready; ++i) {
    auto r = (*session)->execute("return !!window.__VELQUOR_BRIDGE__ && document.readyState === 'complete';");
    ASSERT_TRUE(r) << r.error();
    ready = *r == true;
    if (!ready) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(ready);
  auto direct = (*session)->execute_async(
      "const done = arguments[0]; window.__VELQUOR_BRIDGE__.invoke('plugin:crash-report|breadcrumb',"
      " {breadcrumb: {message: 'opened'}}).then((v) => done({ok: v}), (e) => done({error: String(e)}));");
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(*direct, Json({{"ok", nullptr}}));
  // WebDriver's scripts run in a world of their own: the error reaches the page's listeners
  // as the event the browser raises for an uncaught error. The page installs them once its
  // modules have loaded; it sends the same error only once, so it is raised until it arrives.
  const auto raise = [&](const std::string& message) {
    auto thrown = (*session)->execute(
        "window.dispatchEvent(new ErrorEvent('error', {message: arguments[0]}));"
        "return true;",
        Json::array({message}));
    return thrown ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << thrown.error();
  };
  nlohmann::json received = nlohmann::json::array();
  for (int i = 0; i < 100 && received.empty(); ++i) {
    ASSERT_TRUE(raise("RangeError: page went wrong"));
    received = reports(1, 200ms);
  }
  ASSERT_FALSE(received.empty()) << read_log();
  // The repeats went nowhere: a different error raised after them is the only other report.
  ASSERT_TRUE(raise("TypeError: the next one"));
  received = reports(2);
  ASSERT_EQ(received.size(), 2u) << received.dump() << read_log();
  EXPECT_EQ(received[1]["event"]["message"], "TypeError: the next one");
  const auto& event = received[0]["event"];
  EXPECT_EQ(received[0]["problems"], nlohmann::json::array());
  EXPECT_EQ(event["platform"], "javascript");
  EXPECT_EQ(event["release"], "velquor@0.11.1");
  EXPECT_EQ(event["message"], "RangeError: page went wrong");
  EXPECT_EQ(event["extra"].count("event.process"), 0u) << "only the crash reporter's own events carry it";
  EXPECT_TRUE(received[0]["minidump"].is_null());
  // The breadcrumb the page left before goes with the report.
  ASSERT_TRUE(event["breadcrumbs"].is_array()) << event.dump();
  EXPECT_EQ(event["breadcrumbs"].back()["message"], "opened");
}

TEST_F(CrashReportE2E, AWebProcessThatDiesIsReportedAndThePageComesBack) {
  Program program;
  ASSERT_TRUE(wait_for_visible_window("Velquor"));
  std::vector<int> before;
  for (int i = 0; i < 400 && before.empty(); ++i) {
    before = web_processes(program.pid());
    if (before.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(before.size(), 1u);
  // Past its start-up handshake (a web process killed while the window still waits for it
  // takes the program down in WebKit itself) and with the page loaded: the page's start-up
  // has had the program ask the service for a newer interface bundle.
  ASSERT_TRUE(service_was_asked("/api/updates/"));
  ::kill(before[0], SIGKILL);
  EXPECT_TRUE(wait_for_log("[ERROR][velquor::crash_report] [crash-report] the web process crashed"));
  std::vector<int> after;
  for (int i = 0; i < 400; ++i) {
    after = web_processes(program.pid());
    if (!after.empty() && after[0] != before[0]) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0], before[0]) << "the page was not loaded again";
  const auto received = reports(1);
  ASSERT_EQ(received.size(), 1u) << received.dump();
  EXPECT_EQ(received[0]["event"]["message"], "the web process crashed");
  EXPECT_EQ(received[0]["event"]["release"], "velquor@0.11.1");
  EXPECT_TRUE(program.running());
}

// A desktop whose session bus refuses the program's name: the application cannot be built,
// and the start ends with the reason in the log, at the intake and on the error stream.
TEST_F(CrashReportE2E, AnApplicationThatCannotBeBuiltEndsTheStartWithItsReason) {
  RefusingBus bus{std::string(platform::application::kApplicationId)};
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  std::optional<int> code;
  {
    ScopedEnv refusing("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    Program program;
    code = program.wait_exit(30s);
  }
  EXPECT_EQ(code, std::optional<int>(101));
  const std::string reason = "error while building Velquor: ";
  EXPECT_TRUE(wait_for_log("[ERROR][velquor] " + reason, 0ms)) << read_log();
  const auto received = reports(1);
  ASSERT_EQ(received.size(), 1u) << received.dump();
  const std::string message = received[0]["event"]["message"];
  EXPECT_TRUE(message.starts_with(reason)) << message;
  EXPECT_NE(message.find("cn.velquor"), std::string::npos) << message;
  EXPECT_TRUE(visible_windows("Velquor").empty());
}

}  // namespace
}  // namespace velquor::testing
