// The settings commands as the page calls them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/autostart/autostart.hpp"
#include "support/fake_app.hpp"
#include "support/log_capture.hpp"
#include "support/page_call.hpp"
#include "support/temp_dir.hpp"
#include "velquor_config/config.hpp"
#include "velquor_config/paths.hpp"

namespace velquor {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::page_call;
using testing::ScopedEnv;
using testing::TempDir;

// Members are constructed in the order declared, so HOME and XDG_CONFIG_HOME already point into
// the temporary home when the fake application is built. This keeps the configuration file and the
// autostart entry inside that folder.
class SettingsCommandsTest : public ::testing::Test {
 protected:
  TempDir home_{"velquor-home"};
  ScopedEnv env_{"HOME", home_.path().c_str()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (home_.path() / ".config").c_str()};
  FakeApp app_{testing::make_states(home_.path())};

  // The path is dereferenced unchecked, which relies on the fixture having set HOME. A missing
  // file reads as an empty string.
  std::string config_text() {
    std::ifstream in(*velquor_config::engine_config_path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(SettingsCommandsTest, SettingsRoundTripThroughTheFile) {
  // Nothing stored: the defaults the page sees.
  EXPECT_EQ(page_call(app_, "get_quick_wake_shortcut").value, "");
  EXPECT_EQ(page_call(app_, "get_auto_start").value, true);

  // The value itself contains "=", so reading it back shows that the line is not cut at a second
  // equals sign.
  auto set = page_call(app_, "set_quick_wake_shortcut", {{"shortcut", "Ctrl+="}});
  ASSERT_TRUE(set.ok) << set.error;
  EXPECT_TRUE(set.value.is_null());
  EXPECT_EQ(page_call(app_, "get_quick_wake_shortcut").value, "Ctrl+=");
  ASSERT_TRUE(page_call(app_, "set_auto_start", {{"enabled", false}}).ok);
  EXPECT_EQ(page_call(app_, "get_auto_start").value, false);
  // auto_start stands first although it was set second, so the order in the file is not the order
  // of the calls.
  EXPECT_NE(config_text().find("[settings]\nauto_start = false\nquick_wake_shortcut = \"Ctrl+=\""), std::string::npos);

  // Argument errors come from the router; nothing is written.
  const std::string before = config_text();
  auto bad = page_call(app_, "set_auto_start", {{"enabled", "yes"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error,
            "invalid args `enabled` for command `set_auto_start`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(config_text(), before);
}

TEST_F(SettingsCommandsTest, ApiKeyIsStoredEscapedPrivatelyAndNeverLogged) {
  testing::LogCapture log;
  // Holds quotes, a backslash and a line feed, which cannot stand as they are inside a basic
  // string.
  const std::string key = "sk-\"quoted\"\\and\nmore";
  auto set = page_call(app_, "velquor_set_api_key", {{"token", key}});
  ASSERT_TRUE(set.ok) << set.error;
  EXPECT_NE(config_text().find("experimental_bearer_token = \"sk-\\\"quoted\\\"\\\\and\\nmore\""), std::string::npos);
  // A real line feed before "more" would mean that the key had spilled on to a second line.
  EXPECT_EQ(config_text().find("\nmore"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(velquor_config::engine_config_path()->c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Escaping leaves this piece of the key as it is, so the search finds the key in the log whether
  // it was written raw or escaped.
  EXPECT_EQ(log.text().find("quoted"), std::string::npos);

  // A file without the key's line: the command says so and the file stays as it was.
  const std::string keyless = "model = \"m\"\n";
  { std::ofstream(*velquor_config::engine_config_path(), std::ios::trunc) << keyless; }
  auto refused = page_call(app_, "velquor_set_api_key", {{"token", key}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, velquor_config::kNoApiKeyLine);
  EXPECT_EQ(config_text(), keyless);

  // An unreadable file is the command's error.
  fs::remove(*velquor_config::engine_config_path());
  // A folder under the file's name makes reading fail even for root, which taking away permissions
  // would not.
  fs::create_directories(*velquor_config::engine_config_path());
  auto failed = page_call(app_, "velquor_set_api_key", {{"token", key}});
  EXPECT_EQ(failed.error, "Failed to read config: Is a directory (os error 21)");
  EXPECT_EQ(log.text().find("quoted"), std::string::npos);
}

TEST_F(SettingsCommandsTest, ManagedDirectoryRoot) {
  EXPECT_EQ(page_call(app_, "get_managed_directory_root").value,
            (home_.path() / "Velquor/workspace/session-directories").string());
  // The byte 0xff cannot occur in UTF-8, and the page receives the path as text, so the command
  // has to answer with an error.
  app_.states().morvanta->session_root = home_.path() / "bad\xff";
  EXPECT_EQ(page_call(app_, "get_managed_directory_root").error, "Path contains invalid UTF-8");
}

TEST_F(SettingsCommandsTest, AutostartEntryFollowsEnableAndDisableOnly) {
  const auto entry = home_.path() / ".config/autostart/cn.velquor.desktop";
  EXPECT_EQ(page_call(app_, "autostart_is_enabled").value, false);
  ASSERT_TRUE(page_call(app_, "autostart_enable").ok);
  EXPECT_EQ(page_call(app_, "autostart_is_enabled").value, true);
  std::ifstream in(entry);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_NE(s.str().find("[Desktop Entry]\nType=Application\nName=Velquor\nExec=\""), std::string::npos) << s.str();
  EXPECT_NE(s.str().find("X-GNOME-Autostart-enabled=true"), std::string::npos);

  // The stored preference is independent of the registration.
  ASSERT_TRUE(page_call(app_, "set_auto_start", {{"enabled", false}}).ok);
  EXPECT_EQ(page_call(app_, "autostart_is_enabled").value, true);

  // A desktop that switched the entry off reports it as disabled.
  std::ofstream(entry, std::ios::app) << "Hidden=true\n";
  // The entry still says X-GNOME-Autostart-enabled=true, so Hidden has to win over both that line
  // and the file's presence.
  EXPECT_EQ(page_call(app_, "autostart_is_enabled").value, false);
  ASSERT_TRUE(page_call(app_, "autostart_disable").ok);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(page_call(app_, "autostart_disable").ok);  // already gone: no error
  EXPECT_EQ(page_call(app_, "autostart_is_enabled").value, false);
}

TEST(AutostartEntry, ExecLineQuotesThePath) {
  // Two layers of escaping meet here. Quoting puts a backslash before "$" and the double quote,
  // and the string rule of desktop entries then doubles that backslash, so $ becomes \\$ in the
  // file. A percent sign is doubled because a single one starts a field code.
  const auto text = platform::autostart::autostart_entry_text("/opt/My Apps/100%/velquor$\"x\"");
  EXPECT_NE(text.find("Exec=\"/opt/My Apps/100%%/velquor\\\\$\\\\\"x\\\\\"\"\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace velquor
