// The real program in a virtual desktop: the window and its page, the first geometry, the
// tray, closing to the tray where a tray host shows it and to the task bar where none does, a
// second start, and the crash-report server switch.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <thread>

#include "commands/auth/auth_token_data.hpp"
#include "platform/secrets/secrets.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"
#include "support/fake_tray_host.hpp"
#include "support/program.hpp"
#include "support/webdriver.hpp"

namespace velquor::testing {
namespace {

std::optional<std::string> dbus_call(const std::string& path, const std::string& method,
                                     const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"gdbus",         "call", "--session", "--dest", "cn.velquor",
                                   "--object-path", path,   "--method",  method,   "--"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, 10s);
}

// Clicks a tray menu entry by its label, as a tray host does (com.canonical.dbusmenu).
bool click_tray_item(const std::string& label) {
  auto layout = dbus_call("/StatusNotifierItem/Menu", "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
  if (!layout) return false;
  std::smatch m;
  const std::regex item(R"(\((\d+), \{[^}]*'label': <')" + label + "'>");
  if (!std::regex_search(*layout, m, item)) return false;
  return dbus_call("/StatusNotifierItem/Menu", "com.canonical.dbusmenu.Event", {m[1].str(), "clicked", "<0>", "0"})
      .has_value();
}

std::optional<std::string> window_size() {
  auto ids = visible_windows(kWindowTitle);
  if (ids.size() != 1) return std::nullopt;
  auto out = run_command({"xdotool", "getwindowgeometry", ids[0]}, 5s);
  if (!out) return std::nullopt;
  std::smatch m;
  if (!std::regex_search(*out, m, std::regex(R"(Geometry: (\d+x\d+))"))) return std::nullopt;
  return m[1].str();
}

// How the window `id` stands as the task bar sees it: "shown", "minimised" (listed, with the
// hidden state), "hidden" (not listed: withdrawn), or "unknown".
std::string task_bar_state(const std::string& id) {
  const auto listed = run_command({"xprop", "-root", "_NET_CLIENT_LIST"}, 5s);
  const auto state = run_command({"xprop", "-id", id, "_NET_WM_STATE"}, 5s);
  if (!listed || !state) return "unknown";
  bool in_list = false;
  const std::regex hex("0x[0-9a-fA-F]+");
  for (auto it = std::sregex_iterator(listed->begin(), listed->end(), hex); it != std::sregex_iterator(); ++it)
    in_list = in_list || std::stoul(it->str(), nullptr, 16) == std::stoul(id);
  if (!in_list) return "hidden";
  return state->find("_NET_WM_STATE_HIDDEN") != std::string::npos ? "minimised" : "shown";
}

// Waits until the window `id` stands as `expected`; the last state seen.
std::string wait_for_task_bar_state(const std::string& id, const std::string& expected,
                                    std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string seen = task_bar_state(id);
  while (seen != expected && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(100ms);
    seen = task_bar_state(id);
  }
  return seen;
}

// How many times the program's log holds `line`.
std::size_t log_lines(const std::string& line) {
  const std::string log = read_log();
  std::size_t count = 0;
  for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  return count;
}

// Waits until the program's log holds `line` `count` times.
bool wait_for_log_lines(const std::string& line, std::size_t count) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (log_lines(line) < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// Waits until the window itself says `count` times that a close now hides it (a tray host shows
// the icon) or minimises it (none does): the tray learning of the host is not enough, the close
// is the window's.
bool wait_for_close_hides(bool hides, std::size_t count) {
  return wait_for_log_lines(std::string("[window] a close hides the window: ") + (hides ? "true" : "false"), count);
}

// Waits until the signed-out page has taken its window mode. Its start enters the sign-in mode
// twice (when its start has run and when its sign-in state is ready), and each entry shows the
// window: a person closes the window they see after that, else it comes back at once.
bool wait_for_page_start() { return wait_for_log_lines("[window] shown at the page's request", 2); }

TEST(ShellE2E, ThePageCallsTheNativeSideAndShowsTheAnswer) {
  auto driver = WebDriver::start();
  ASSERT_TRUE(driver) << driver.error();
  auto session = (*driver)->new_session(program_path());
  ASSERT_TRUE(session) << session.error();
  e2e::set_screenshot_source([s = session->get()](const std::filesystem::path& p) { return bool(s->screenshot(p)); });

  std::optional<Json> shown;
  for (int i = 0; i < 200 && !shown; ++i) {
    auto r = (*session)->execute(
        "const e = document.querySelector('[data-testid=app-version]');"
        "return e && e.dataset.state !== 'loading' ? {state: e.dataset.state, text: e.textContent} : null;");
    ASSERT_TRUE(r) << r.error();
    if (!r->is_null())
      shown = *r;
    else
      std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(shown) << "the page never showed an answer";
  EXPECT_EQ((*shown)["state"], "ready");
  EXPECT_EQ((*shown)["text"], "0.11.1");
  EXPECT_EQ((*session)->title().value_or(""), "Velquor Workbench");
  EXPECT_TRUE(wait_for_visible_window(kWindowTitle));
  EXPECT_TRUE(wait_for_log(
      "[INFO][velquor] [setup] initial window geometry has_stored_token=false size=640x680 min_size=640x680 "
      "resizable=false"));
  EXPECT_TRUE(wait_for_log("[INFO][velquor] [setup] main window built, label=main"));
  EXPECT_EQ(window_size().value_or("none"), "640x680");

  // The page may not call what it is not granted, nor names that do not exist.
  auto refused = (*session)->execute_async(
      "const done = arguments[0]; const b = window.__VELQUOR_BRIDGE__;"
      "Promise.allSettled([b.invoke('plugin:dialog|message', {}), b.invoke('Morvanta_health', {})])"
      ".then(r => done(r.map(x => x.reason)));");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(*refused,
            Json::array({"Command plugin:dialog|message not allowed by ACL", "Command Morvanta_health not found"}));
}

TEST(ShellE2E, AStoredLoginRecordGivesTheLargeWindow) {
  // Only presence counts: the record need not even parse.
  ASSERT_TRUE(platform::secrets::write_secret(commands::auth::secret_service_name(), commands::auth::kAuthTokenKey,
                                              "not a record"));
  Program app;
  ASSERT_TRUE(wait_for_visible_window(kWindowTitle));
  // The page then sets the geometry of its own mode (signed out here): only the first one is checked.
  EXPECT_TRUE(wait_for_log(
      "[setup] initial window geometry has_stored_token=true size=1200x720 min_size=760x540 resizable=true"));
}

TEST(ShellE2E, ClosingHidesAndTheTrayBringsTheWindowBackAndQuits) {
  // A desktop whose tray shows the icon.
  FakeTrayHost desktop(true);
  ASSERT_TRUE(desktop.name_owned());
  Program app;
  ASSERT_TRUE(wait_for_visible_window(kWindowTitle));
  ASSERT_TRUE(wait_for_log("main window built"));
  ASSERT_TRUE(wait_for_page_start());
  ASSERT_TRUE(wait_for_close_hides(true, 1)) << "the window never heard of the tray host";
  const std::string id = visible_windows(kWindowTitle).at(0);

  ASSERT_TRUE(close_window_like_a_user(kWindowTitle)) << "closing hides the window";
  EXPECT_EQ(wait_for_task_bar_state(id, "hidden"), "hidden") << "the window left the task bar for the tray";

  // A primary click on the tray icon (the host calls Activate) shows it again: the program
  // handled the close and is still there to answer.
  ASSERT_TRUE(dbus_call("/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"0", "0"}));
  EXPECT_TRUE(wait_for_visible_window(kWindowTitle));
  EXPECT_TRUE(app.running()) << "closing the window does not end the program";

  ASSERT_TRUE(close_window_like_a_user(kWindowTitle));
  ASSERT_TRUE(click_tray_item("打开 Velquor"));
  EXPECT_TRUE(wait_for_visible_window(kWindowTitle));

  ASSERT_TRUE(click_tray_item("退出 Velquor"));
  EXPECT_EQ(app.wait_exit(20s), std::optional<int>(0));
}

TEST(ShellE2E, WithoutATrayHostClosingMinimisesAndTheTaskBarBringsTheWindowBack) {
  // A window manager alone: no watcher, so nothing shows tray icons.
  Program app;
  ASSERT_TRUE(wait_for_visible_window(kWindowTitle));
  ASSERT_TRUE(wait_for_log("main window built"));
  ASSERT_TRUE(wait_for_page_start());
  const std::string id = visible_windows(kWindowTitle).at(0);
  ASSERT_EQ(wait_for_task_bar_state(id, "shown"), "shown");

  ASSERT_TRUE(close_window_like_a_user(kWindowTitle));
  EXPECT_EQ(wait_for_task_bar_state(id, "minimised"), "minimised") << "× left nothing on the task bar";
  (void)e2e::desktop_screenshot(e2e::screenshot_dir() / "shell-closed-without-tray.png");
  // A click on its task bar entry brings it back, as a task bar asks the window manager.
  ASSERT_TRUE(run_command({"xdotool", "windowactivate", "--sync", id}, 10s));
  EXPECT_TRUE(wait_for_visible_window(kWindowTitle));
  EXPECT_EQ(wait_for_task_bar_state(id, "shown"), "shown");
  EXPECT_TRUE(app.running());

  // A tray comes to the desktop later: × now hides to it; when its host goes, × minimises again.
  FakeTrayHost desktop(false);
  ASSERT_TRUE(desktop.name_owned());
  ASSERT_TRUE(desktop.wait_for_items(1)) << "the icon was not registered with the new watcher";
  desktop.set_host(true);
  ASSERT_TRUE(wait_for_close_hides(true, 1));
  ASSERT_TRUE(close_window_like_a_user(kWindowTitle));
  EXPECT_EQ(wait_for_task_bar_state(id, "hidden"), "hidden");
  ASSERT_TRUE(dbus_call("/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"0", "0"}));
  ASSERT_TRUE(wait_for_visible_window(kWindowTitle));
  // Minimised, then closed from its task bar entry's menu: it leaves the task bar for the tray too.
  ASSERT_TRUE(run_command({"xdotool", "windowminimize", "--sync", id}, 10s));
  ASSERT_EQ(wait_for_task_bar_state(id, "minimised"), "minimised");
  ASSERT_TRUE(run_command({"wmctrl", "-c", kWindowTitle}, 10s));
  EXPECT_EQ(wait_for_task_bar_state(id, "hidden"), "hidden") << "the minimised window stayed on the task bar";
  ASSERT_TRUE(dbus_call("/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"0", "0"}));
  ASSERT_TRUE(wait_for_visible_window(kWindowTitle));
  EXPECT_EQ(wait_for_task_bar_state(id, "shown"), "shown");

  desktop.set_host(false);
  ASSERT_TRUE(wait_for_close_hides(false, 1));
  ASSERT_TRUE(close_window_like_a_user(kWindowTitle));
  EXPECT_EQ(wait_for_task_bar_state(id, "minimised"), "minimised");
}

// A window hidden to the tray comes back to the task bar, minimised, when the tray host leaves:
// its host unregisters (the tray extension is turned off), or the whole watcher leaves the bus
// (the extension crashed). A click on the task bar entry then brings it back.
TEST(ShellE2E, AWindowHiddenToTheTrayIsMinimisedWhenTheTrayHostLeaves) {
  auto desktop = std::make_unique<FakeTrayHost>(true);
  ASSERT_TRUE(desktop->name_owned());
  Program app;
  ASSERT_TRUE(wait_for_visible_window(kWindowTitle));
  ASSERT_TRUE(wait_for_log("main window built"));
  ASSERT_TRUE(wait_for_page_start());
  ASSERT_TRUE(wait_for_close_hides(true, 1));
  const std::string id = visible_windows(kWindowTitle).at(0);

  ASSERT_TRUE(close_window_like_a_user(kWindowTitle));
  ASSERT_EQ(wait_for_task_bar_state(id, "hidden"), "hidden");
  desktop->set_host(false);
  EXPECT_EQ(wait_for_task_bar_state(id, "minimised"), "minimised") << "the host unregistered";
  (void)e2e::desktop_screenshot(e2e::screenshot_dir() / "shell-tray-host-left.png");
  ASSERT_TRUE(run_command({"xdotool", "windowactivate", "--sync", id}, 10s));
  EXPECT_EQ(wait_for_task_bar_state(id, "shown"), "shown");

  desktop->set_host(true);
  ASSERT_TRUE(wait_for_close_hides(true, 2));
  ASSERT_TRUE(close_window_like_a_user(kWindowTitle));
  ASSERT_EQ(wait_for_task_bar_state(id, "hidden"), "hidden");
  desktop.reset();
  EXPECT_EQ(wait_for_task_bar_state(id, "minimised"), "minimised") << "the watcher left the bus";
  ASSERT_TRUE(run_command({"xdotool", "windowactivate", "--sync", id}, 10s));
  EXPECT_EQ(wait_for_task_bar_state(id, "shown"), "shown");
  EXPECT_TRUE(app.running());
}

TEST(ShellE2E, ASecondStartRaisesTheFirstAndEnds) {
  Program first;
  ASSERT_TRUE(wait_for_visible_window(kWindowTitle));
  ASSERT_TRUE(wait_for_log("main window built"));
  ASSERT_TRUE(wait_for_page_start());
  ASSERT_TRUE(close_window_like_a_user(kWindowTitle));

  Program second({"velquor://session/abc"});
  EXPECT_EQ(second.wait_exit(20s), std::optional<int>(0)) << "the second start hands over and ends";
  EXPECT_TRUE(wait_for_visible_window(kWindowTitle)) << "the first instance shows its window";
  EXPECT_TRUE(first.running());
  EXPECT_EQ(visible_windows(kWindowTitle).size(), 1u);
}

TEST(ShellE2E, TheCrashReportServerSwitchNeverOpensAWindow) {
  Program server({"--crash-reporter-server=velquor-test"});
  EXPECT_EQ(server.wait_exit(20s), std::optional<int>(0));
  EXPECT_TRUE(visible_windows(kWindowTitle).empty());
  EXPECT_FALSE(std::filesystem::exists(log_file_path())) << "nothing of the application started";
}

}  // namespace
}  // namespace velquor::testing
