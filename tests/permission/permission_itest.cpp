// The permission commands on a private session bus with a fake notification server and a
// fake location service.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/permissions/location.hpp"
#include "support/fake_app.hpp"
#include "support/fake_geoclue.hpp"
#include "support/fake_notification_server.hpp"
#include "support/log_capture.hpp"
#include "support/page_call.hpp"
#include "support/temp_dir.hpp"

namespace velquor::commands::permission {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::FakeGeoClue;
using testing::FakeNotificationServer;
using testing::page_call;

// Desktop settings live in memory, so tests can switch them.
const bool kMemorySettings = (::setenv("GSETTINGS_BACKEND", "memory", 1), true);

// Each test gets a new app and log, but the record of the notification confirmation belongs to the
// process. Tests that depend on its first use therefore run their body in a child process.
class Permissions : public ::testing::Test {
 protected:
  testing::TempDir root_{"velquor-permission"};
  FakeApp app_{testing::make_states(root_.path())};
  testing::LogCapture log_;

  void SetUp() override {
    // In this style the child starts the executable anew and runs the test from its beginning,
    // this SetUp included. A plain fork would copy the process record and only the calling thread,
    // leaving GLib's worker threads behind.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // GeoClue normally lives on the system bus; this points the location code at the session bus,
    // where the fake can own the name.
    platform::permissions::set_location_bus_address(address);
    g_free(address);
    // The in-memory settings last as long as the process, so a value left by an earlier test is
    // reset here.
    set_location_switch(true);
  }
  // The desktop's location switch, where this machine has one (none: nothing to switch).
  static bool set_location_switch(bool on) {
    // The schema is looked up first because GLib aborts the program when settings are created for
    // a schema that is not installed.
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(g_settings_schema_source_get_default(), "org.gnome.system.location", TRUE);
    if (schema == nullptr) return false;
    // A null backend means the default one, which the environment variable above makes the
    // in-memory one.
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_set_boolean(settings, "enabled", on);
    g_object_unref(settings);
    g_settings_schema_unref(schema);
    return true;
  }
  Json report() {
    auto answer = page_call(app_, "check_permissions");
    EXPECT_TRUE(answer.ok) << answer.error;
    return answer.value;
  }
};

// Runs `body` in a fresh process (the once-per-process record starts empty there); the
// process fails with the text `body` returns, if any.
#define IN_FRESH_PROCESS(body)                                               \
  EXPECT_EXIT(                                                               \
      {                                                                      \
        const std::string failure = (body)();                                \
        if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str()); \
        std::fflush(stderr);                                                 \
        std::_Exit(failure.empty() ? 0 : 1);                                 \
      },                                                                     \
      ::testing::ExitedWithCode(0), "")

TEST_F(Permissions, ReportOnThisPlatform) {
  // The server has to exist before the first check in this process: a confirmation that fails once
  // makes every later answer false.
  FakeNotificationServer server;
  FakeGeoClue geoclue(true);
  EXPECT_EQ(report(), (Json{{"platform", "linux"},
                            {"full_disk_access", true},
                            {"screen_capture", true},
                            {"accessibility", true},
                            {"automation", true},
                            {"notification", true},
                            {"location", true}}));
  EXPECT_EQ(page_call(app_, "request_notification_permission").value, true);
}

TEST_F(Permissions, FirstCheckShowsTheConfirmationOnceAndWithdrawsIt) {
  // Here the child is needed because an earlier test may already have used up the single
  // confirmation.
  IN_FRESH_PROCESS([&]() -> std::string {
    FakeNotificationServer server;
    // Three checks, yet exactly one notification is expected below.
    for (int i = 0; i < 3; ++i)
      if (report()["notification"] != true) return "notification not granted";
    // Waiting for the withdrawal first means the confirmation has arrived before the list is read.
    if (!server.wait_for_closed(1)) return "the confirmation was not withdrawn";
    const auto sent = server.notifications();
    if (sent.size() != 1) return "expected one confirmation, got " + std::to_string(sent.size());
    const auto& n = sent[0];
    if (n.summary != "Velquor" || n.body != "通知功能已启用") return "wrong texts: " + n.summary + " / " + n.body;
    if (n.app_name != "Velquor") return "wrong application name: " + n.app_name;
    // The fake keeps hint values as text, so the boolean is compared with the word true.
    if (n.hints.count("transient") == 0 || n.hints.at("transient") != "true") return "not transient";
    if (n.hints.at("desktop-entry") != "cn.velquor") return "wrong desktop entry";
    if (server.closed() != std::vector<std::uint32_t>{n.id}) return "a different notification was closed";
    return "";
  });
}

TEST_F(Permissions, FailedConfirmationMakesEveryLaterCheckFalse) {
  IN_FRESH_PROCESS([&]() -> std::string {
    // With no server running, the first check tries the confirmation, fails and records that.
    if (report()["notification"] != false) return "granted without a server";
    // The server comes too late on purpose: the recorded failure must still decide the answer.
    FakeNotificationServer server;
    if (page_call(app_, "request_notification_permission").value != false) return "granted after a failed confirmation";
    // One warning from the check and one from the request: each negative answer is logged, even
    // though nothing is sent again.
    if (log_.count("[WARN][velquor::commands::permission] [permission] failed to register notification sender: ") != 2)
      return "sender line missing: " + log_.text();
    if (!server.notifications().empty()) return "the confirmation was retried";
    return "";
  });
}

TEST_F(Permissions, DesktopSwitchForTheProgramIsReadAtEachCheck) {
  FakeNotificationServer server;
  GSettingsSchema* schema = g_settings_schema_source_lookup(g_settings_schema_source_get_default(),
                                                            "org.gnome.desktop.notifications.application", TRUE);
  if (schema == nullptr) GTEST_SKIP() << "no desktop notification settings on this machine";
  // This schema has no fixed path, so one is given for the program; the dot of cn.velquor becomes
  // a dash in it.
  GSettings* settings =
      g_settings_new_full(schema, nullptr, "/org/gnome/desktop/notifications/application/cn-velquor/");
  // Unlike the confirmation, this switch is not remembered: the next check turns false and, once
  // it is back on, true again in the same process.
  g_settings_set_boolean(settings, "enable", FALSE);
  auto off = report();
  EXPECT_EQ(off["notification"], false);
  // The switch affects the notification entry and leaves this one alone.
  EXPECT_EQ(off["full_disk_access"], true);
  g_settings_set_boolean(settings, "enable", TRUE);
  EXPECT_EQ(report()["notification"], true);
  g_object_unref(settings);
  g_settings_schema_unref(schema);
}

TEST_F(Permissions, LocationStatusAndRequest) {
  FakeNotificationServer server;
  EXPECT_EQ(report()["location"], false);  // no location service
  // A missing service is a quiet false for the status check, while the request below logs a
  // warning for the same situation.
  EXPECT_EQ(log_.count("[permission] failed to check location status"), 0u);
  EXPECT_EQ(page_call(app_, "request_location_permission").value, false);
  EXPECT_EQ(log_.count("[WARN][velquor::commands::permission] [permission] location request failed: "), 1u);
  {
    // The inner block ends this fake before the refusing one below asks for the same bus name.
    FakeGeoClue allowing(true);
    ASSERT_TRUE(allowing.name_owned());
    EXPECT_EQ(report()["location"], true);
    // The desktop switch wins over a running service that would allow access. Where the schema is
    // missing, this part is left out.
    if (set_location_switch(false)) {
      EXPECT_EQ(report()["location"], false);
      set_location_switch(true);
    }
    EXPECT_EQ(page_call(app_, "request_location_permission").value, true);
    // The list holds one request's calls and nothing more, so the status checks above did not
    // create a client. The properties come before Start, and the client is stopped and deleted at
    // the end.
    EXPECT_EQ(allowing.calls(),
              (std::vector<std::string>{"GetClient", "DesktopId=cn.velquor", "RequestedAccuracyLevel=4", "Start",
                                        "Stop", "DeleteClient"}));
  }
  FakeGeoClue refusing(false);
  ASSERT_TRUE(refusing.name_owned());
  EXPECT_EQ(page_call(app_, "request_location_permission").value, false);
  // Nothing was started, so there is no Stop, but the client is still deleted.
  EXPECT_EQ(refusing.calls(), (std::vector<std::string>{"GetClient", "DesktopId=cn.velquor", "RequestedAccuracyLevel=4",
                                                        "Start", "DeleteClient"}));
  EXPECT_EQ(log_.count("location request failed"), 1u);  // a refusal is an answer, not a failure
}

TEST_F(Permissions, SettingsPanels) {
  testing::TempDir bin("velquor-bin");
  const auto record = bin.path() / "opened";
  const auto panel = bin.path() / "gnome-control-center";
  std::ofstream(panel) << "#!/bin/sh\necho \"$@\" >> " << record.string() << "\n";
  ::chmod(panel.c_str(), 0755);
  // With only this directory on the path, a real settings program cannot be found and opened.
  testing::ScopedEnv path("PATH", bin.path().c_str());

  // Permission names are matched exactly, so a capital letter is enough to be refused.
  for (const char* bad : {"Notification", "camera", ""})
    EXPECT_EQ(page_call(app_, "open_permission_settings", {{"permission", bad}}).error,
              std::string("Unsupported Windows permission: ") + bad);
  EXPECT_TRUE(page_call(app_, "open_permission_settings", {{"permission", "notification"}}).ok);
  EXPECT_TRUE(page_call(app_, "open_permission_settings", {{"permission", "location"}}).ok);
  // Reads the record afresh at each call; it gives an empty text until a panel has run.
  auto opened = [&] {
    std::ifstream in(record);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // The two panels run as separate processes and may write in either order, so both orders count.
  ASSERT_TRUE(testing::pump_main_until([&] {
    return opened() == "notifications\nlocation\n" || opened() == "location\nnotifications\n";
  })) << opened();

  // This directory holds no panel program, so the same request now ends in an error.
  testing::ScopedEnv empty_path("PATH", root_.path().c_str());
  EXPECT_EQ(page_call(app_, "open_permission_settings", {{"permission", "location"}}).error,
            "No settings panel for location is available on this desktop");
}

TEST_F(Permissions, WindowChromeModeHasNoEffect) {
  // An unknown mode gets the same null answer as a known one; only leaving the key out is an
  // error.
  for (const char* mode : {"main", "login", "anything"})
    EXPECT_TRUE(page_call(app_, "set_window_chrome_mode", {{"mode", mode}}).value.is_null());
  EXPECT_EQ(page_call(app_, "set_window_chrome_mode", Json::object()).error,
            "invalid args `mode` for command `set_window_chrome_mode`: command set_window_chrome_mode missing required "
            "key mode");
}

}  // namespace
}  // namespace velquor::commands::permission
