// Desktop notifications end to end on a private session bus: the command, a fake
// notification server, and a click coming back as the page's "notification-clicked".
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "notification/desktop_notifications.hpp"
#include "platform/desktop_entry/integration.hpp"
#include "platform/folders.hpp"
#include "support/fake_app.hpp"
#include "support/fake_notification_server.hpp"
#include "support/log_capture.hpp"
#include "support/page_call.hpp"
#include "support/temp_dir.hpp"

namespace velquor::notification {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::FakeNotificationServer;
using testing::page_call;
using testing::pump_main_until;

// Reads the file as raw bytes, so PNG data compares exactly. A file that cannot be opened gives an
// empty string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DesktopNotifications : public ::testing::Test {
 protected:
  // One application object serves the whole suite: SetUp hands the same pointer to every
  // installation, while app_ is new for each test.
  static GApplication* gapp_;

  static void SetUpTestSuite() {
    gapp_ = g_application_new("cn.velquor", G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    // Registration joins the session bus under the id. GLib fills error only on failure, hence the
    // null check in the message.
    ASSERT_TRUE(g_application_register(gapp_, nullptr, &error)) << (error ? error->message : "");
  }
  static void TearDownTestSuite() {
    // The installed code was given gapp_, so it is taken down before this reference is dropped.
    uninstall_desktop_notifications();
    g_object_unref(gapp_);
  }

  testing::TempDir root_{"velquor-notify"};
  // Built from the path of root_, so root_ has to stay declared first; destruction in reverse
  // order then also ends the app before its directory.
  FakeApp app_{testing::make_states(root_.path())};
  testing::LogCapture log_;

  void SetUp() override { install_desktop_notifications(app_, app_.states().navigation, gapp_); }

  // Sends through the page command and expects a null answer. Delivery is not judged here: the
  // test without a server meets the same expectations, so callers look at the server or the log.
  testing::PageAnswer notify(Json args) {
    auto answer = page_call(app_, "send_desktop_notification", std::move(args));
    EXPECT_TRUE(answer.ok) << answer.error;
    EXPECT_TRUE(answer.value.is_null());
    return answer;
  }
};
GApplication* DesktopNotifications::gapp_ = nullptr;

TEST_F(DesktopNotifications, NotificationReachesTheServerAndItsClickReachesThePage) {
  FakeNotificationServer server;
  ASSERT_TRUE(server.name_owned());
  // Marks the page as ready. Without this call the click would be held as a pending id instead of
  // becoming an event.
  ASSERT_TRUE(page_call(app_, "notification_navigation_ready").ok);

  // The session id holds characters that are special in an address, and it must still come back
  // from the click unchanged.
  notify({{"title", "Done & <ok>"}, {"body", "Turn \"1\" finished 'now'"}, {"sessionId", "s/1?x"}});
  ASSERT_TRUE(server.wait_for_notifications(1));
  const auto sent = server.notifications().at(0);
  EXPECT_EQ(sent.app_name, "Velquor") << "the product's name, not the program file's";
  EXPECT_EQ(sent.summary, "Done & <ok>");
  EXPECT_EQ(sent.body, "Turn \"1\" finished 'now'");  // this server reads bodies as plain text
  EXPECT_EQ(sent.hints.at("desktop-entry"), "cn.velquor");
  EXPECT_EQ(sent.hints.at("image-path"), (*platform::folders::notification_icon_dir() / kToastIconFile).string());
  // Actions travel as a flat list of key and label pairs; this is one pair, the default action
  // with an empty label.
  EXPECT_EQ(sent.actions, (std::vector<std::string>{"default", ""}));

  server.invoke_action(sent.id, "default");
  // The click comes back over the bus, so the main loop has to run before the event can appear.
  ASSERT_TRUE(pump_main_until([&] { return !app_.events().empty(); }));
  EXPECT_EQ(app_.events().at(0).first, "notification-clicked");
  EXPECT_EQ(app_.events().at(0).second, Json("s/1?x"));
  EXPECT_EQ(app_.shown, 1);
  EXPECT_EQ(log_.count("failed to send desktop notification"), 0u);
}

TEST_F(DesktopNotifications, ClickBeforeThePageIsReadyWaitsAsThePendingId) {
  FakeNotificationServer server;
  notify({{"title", "t"}, {"body", "b"}, {"sessionId", "later"}});
  ASSERT_TRUE(server.wait_for_notifications(1));
  server.invoke_action(server.notifications().at(0).id, "default");
  // The window being shown is the sign that the click was handled; only after that does an empty
  // event list prove anything.
  ASSERT_TRUE(pump_main_until([&] { return app_.shown == 1; }));
  EXPECT_TRUE(app_.events().empty());
  EXPECT_EQ(page_call(app_, "notification_navigation_ready").value, "later");
}

TEST_F(DesktopNotifications, InvalidSessionIdsGiveNoAction) {
  FakeNotificationServer server;
  // In order: no id, an empty one, one with a control character, and one a single character past
  // the limit of 1024.
  const Json ids[] = {nullptr, "", "a\nb", std::string(1025, 'x')};
  for (const auto& id : ids) {
    Json args = {{"title", "t"}, {"body", "b"}};
    // Null stands for leaving the key out, not for sending a null value.
    if (!id.is_null()) args["sessionId"] = id;
    notify(args);
  }
  // All four notifications are still delivered; a bad id costs only the click action.
  ASSERT_TRUE(server.wait_for_notifications(4));
  for (const auto& n : server.notifications()) {
    EXPECT_TRUE(n.actions.empty()) << n.summary;
    EXPECT_EQ(n.app_name, "Velquor");
  }
}

TEST_F(DesktopNotifications, MarkupReadingServerGetsAnEscapedBody) {
  // The body-markup capability makes the difference here: the body arrives escaped, while the
  // summary arrives as given.
  FakeNotificationServer server({"actions", "body", "body-markup"});
  notify({{"title", "A & B"}, {"body", "<a href=\"x\">link</a> & 'q'"}});
  ASSERT_TRUE(server.wait_for_notifications(1));
  EXPECT_EQ(server.notifications().at(0).summary, "A & B");
  EXPECT_EQ(server.notifications().at(0).body, "&lt;a href=&quot;x&quot;&gt;link&lt;/a&gt; &amp; &apos;q&apos;");
}

TEST_F(DesktopNotifications, IdentityFilesAreWrittenAndRestored) {
  FakeNotificationServer server;
  notify({{"title", "t"}, {"body", "b"}});
  ASSERT_TRUE(server.wait_for_notifications(1));
  const auto entry_icon = *notification_icon_path(kEntryIconFile);
  const auto toast_icon = *notification_icon_path(kToastIconFile);
  const auto png = slurp(entry_icon);
  ASSERT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n"));
  EXPECT_EQ(slurp(toast_icon), png);
  const auto entry = slurp(*platform::desktop_entry::application_entry_path());
  // The newline in front ties the match to the start of a line, so a key such as GenericName
  // cannot satisfy the search for Name.
  EXPECT_NE(entry.find("\nName=Velquor\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=" + entry_icon.string() + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/velquor;\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nDBusActivatable=true\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find(" %u\n"), std::string::npos) << entry;
  EXPECT_NE(slurp(*platform::desktop_entry::dbus_service_path()).find("Name=cn.velquor\n"), std::string::npos);
  EXPECT_NE(slurp(*platform::desktop_entry::mimeapps_path()).find("x-scheme-handler/velquor=cn.velquor.desktop"),
            std::string::npos);

  // An unchanged icon is not rewritten; a removed or edited one comes back the same.
  struct stat before {
  }, after{};
  ::stat(entry_icon.c_str(), &before);
  // Only the toast icon and the entry are disturbed. The entry icon stays in place, so one more
  // notification shows both the repair and the skipped write.
  fs::remove(toast_icon);
  std::ofstream(*platform::desktop_entry::application_entry_path()) << "[Desktop Entry]\nName=Edited\n";
  notify({{"title", "t"}, {"body", "b"}});
  ASSERT_TRUE(server.wait_for_notifications(2));
  ::stat(entry_icon.c_str(), &after);
  // A new file put in place of the old one would normally show another inode number.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(slurp(toast_icon), png);
  EXPECT_EQ(slurp(*platform::desktop_entry::application_entry_path()), entry);
}

TEST_F(DesktopNotifications, SchemeRegistrationKeepsOtherAssociations) {
  const auto list = *platform::desktop_entry::mimeapps_path();
  fs::create_directories(list.parent_path());
  // The list starts with a comment, an unrelated default and a rival handler for the scheme; only
  // the last of these may change.
  std::ofstream(list) << "# mine\n[Default Applications]\ntext/plain=editor.desktop\n"
                         "x-scheme-handler/velquor=other.desktop\n";
  EXPECT_EQ(platform::desktop_entry::register_scheme_handler(), true);
  const auto text = slurp(list);
  EXPECT_NE(text.find("# mine"), std::string::npos);
  EXPECT_NE(text.find("text/plain=editor.desktop"), std::string::npos);
  EXPECT_NE(text.find("x-scheme-handler/velquor=cn.velquor.desktop\n"), std::string::npos);
  EXPECT_EQ(platform::desktop_entry::register_scheme_handler(), false);  // nothing left to change
  // This line is neither a group nor a key and value pair, so it cannot be parsed as a key file,
  // and the bytes must stay as they are.
  std::ofstream(list) << "not a key file [\n";
  EXPECT_FALSE(platform::desktop_entry::register_scheme_handler());
  EXPECT_EQ(slurp(list), "not a key file [\n");  // never overwritten
}

TEST_F(DesktopNotifications, WithoutAServerTheFailureIsLoggedNotAnswered) {
  // No fake server exists in this test, so the send fails, yet notify still expects a successful
  // null answer.
  notify({{"title", "t"}, {"body", "b"}, {"sessionId", "s"}});
  EXPECT_EQ(log_.count("[WARN][velquor::commands::misc] [notification] failed to send desktop notification: "), 1u)
      << log_.text();
}

}  // namespace
}  // namespace velquor::notification
