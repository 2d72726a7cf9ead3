// The settings page in the real window with the stand-in service, as a user goes through it:
// the profile is renamed and given an avatar picked in the file dialog; auto-start is turned
// on and off; a quick-wake shortcut is recorded and brings the closed window back, with NumLock
// or CapsLock on too, and a combination another X client holds is refused; the permission rows
// show what the system reports; signing out returns to the sign-in page; a turn that ends
// while the window is closed or while the user works in another program is announced by a
// desktop notification whose click brings the window back on that task, also when the user
// had moved on to another task meanwhile; on a desktop that can open no web address and has no
// settings program, the presses that would need one say so; 联系我们 in the user menu shows that
// section from its top.
#include <gtest/gtest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <thread>

#include "support/build_paths.hpp"
#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"
#include "support/fake_notification_server.hpp"
#include "support/program.hpp"

namespace velquor::testing::e2e {
namespace {

namespace fs = std::filesystem;

// The body of the notification that announces a finished turn.
constexpr const char* kTurnAnswered = "Velquor已为您生成回答，点击即可查看";

// Another X client holding a key combination for as long as it lives.
class KeyHolder {
 public:
  explicit KeyHolder(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      const std::string program = (fs::path(VELQUOR_BIN_DIR) / "velquor_key_grabber").string();
      std::vector<char*> argv = {const_cast<char*>(program.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    pollfd ready{out[0], POLLIN, 0};
    char buffer[8] = {};
    held_ = ::poll(&ready, 1, 10000) == 1 && ::read(out[0], buffer, sizeof buffer) > 0 &&
            std::string(buffer).starts_with("held");
    ::close(out[0]);
  }
  ~KeyHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// The width and height of a PNG file's header.
std::pair<int, int> png_size(const std::string& bytes) {
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  auto number = [&](std::size_t at) {
    int n = 0;
    for (std::size_t i = at; i < at + 4; ++i) n = n * 256 + static_cast<unsigned char>(bytes[i]);
    return n;
  };
  return {number(16), number(20)};
}

class SettingsE2E : public AppE2E {
 protected:
  SettingsE2E() : AppE2E("velquor-settings-e2e") {}

  bool shows(const std::string& text, const std::string& within = "") {
    return wait_for_script("task_flow_text.js", {text, within.empty() ? Json() : Json(within)});
  }
  bool press(const std::string& name, const std::string& within = "") {
    return wait_for_script("task_flow_press.js", {name, within.empty() ? Json() : Json(within)});
  }
  bool wait_for_script(const std::string& name, const Json& args) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      auto r = session->execute(page_script(name), args);
      if (r && *r == true) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    return false;
  }
  Json script_answer(const std::string& name) {
    auto r = session->execute(page_script(name));
    return r ? *r : Json();
  }
  // Waits until the script `name` answers `expected`; the last answer.
  Json wait_for_answer(const std::string& name, const Json& expected) {
    Json seen;
    for (int i = 0; i < 150; ++i) {
      seen = script_answer(name);
      if (seen == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return seen;
  }

  void open_settings() {
    ASSERT_TRUE(e2e::press_to_open(*session, {"button", "打开用户菜单"}, "[role=menu]", std::chrono::seconds(30)));
    ASSERT_TRUE(e2e::press(*session, {"[role=menuitem]", "设置"}));
    ASSERT_TRUE(shows("退出登录"));
  }

  Json user() {
    // A login of its own for the same phone reads the same user.
    auto r = service.request("GET", "/api/users", "", {service.bearer_header(kPhone)});
    return Json::parse(r.body, nullptr, false);
  }

  // Presses keys on the X display as a keyboard does, into the focused window.
  void keys(const std::string& combination) {
    ASSERT_TRUE(run_command({"xdotool", "key", combination}, std::chrono::seconds(10)));
  }
  void focus_the_window() {
    const auto ids = visible_windows("Velquor");
    ASSERT_EQ(ids.size(), 1u);
    ASSERT_TRUE(run_command({"xdotool", "windowactivate", "--sync", ids[0]}, std::chrono::seconds(10)));
    ASSERT_EQ(wait_for("return document.hasFocus() ? true : null;"), true) << "the page has no keyboard focus";
  }
  // Closes the window to the tray, presses the shortcut and expects the window back at its
  // main size.
  void close_then_wake(const std::string& combination, const std::string& lock = "") {
    ASSERT_TRUE(close_window_like_a_user("Velquor"));
    ASSERT_TRUE(wait_for_no_visible_window("Velquor"));
    if (!lock.empty()) keys(lock);
    keys(combination);
    EXPECT_EQ(wait_for_geometry("1200x720"), "1200x720") << combination << " " << lock;
    if (!lock.empty()) keys(lock);  // the lock back off
  }
};

TEST_F(SettingsE2E, TheProfileIsRenamedGivenAPickedAvatarAndSignedOut) {
  sign_in_through_the_page();
  close_expert_introduction();
  open_settings();

  // The name, changed in its dialog, is stored by the service and shown.
  ASSERT_TRUE(press("编辑用户名"));
  ASSERT_TRUE(wait_for_script("settings_fill.js", {"[data-testid=rename-input]", "  周末读书会  "}));
  ASSERT_TRUE(press("保存"));
  ASSERT_TRUE(shows("周末读书会"));
  EXPECT_EQ(user()["username"], "周末读书会");

  // A wide picture, picked in the file dialog, framed and saved as the avatar.
  const fs::path picture = dir / "holiday.png";
  {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 800, 200);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, picture.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
  }
  ASSERT_TRUE(press("更换头像"));
  ASSERT_TRUE(pick_in_file_dialog("选择头像图片", picture));
  ASSERT_TRUE(shows("修改头像"));
  ASSERT_TRUE(press("保存"));
  // Framed, encoded and uploaded by the page: up to a minute on a busy machine.
  Json address;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !address.is_string() && std::chrono::steady_clock::now() < end;) {
    address = user()["avatar_url"];
    if (!address.is_string() || !address.get<std::string>().starts_with(service.origin() + "/files/avatars/"))
      address = nullptr, std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(address.is_string()) << service.counters().dump();
  const auto stored = service.request("GET", address.get<std::string>());
  ASSERT_EQ(stored.status, 200);
  EXPECT_EQ(png_size(stored.body), std::make_pair(280, 280));
  // The new avatar is shown once the user is read again.
  ASSERT_TRUE(
      wait_for("return Array.from(document.images).some((i) => i.src === " + address.dump() + ") ? true : null;")
          .is_boolean());

  // Sign-out, confirmed in its dialog, leads back to the sign-in page.
  ASSERT_TRUE(press("退出登录"));
  ASSERT_TRUE(shows("确认退出登录吗？"));
  ASSERT_TRUE(press("确认"));
  ASSERT_TRUE(wait_for_test_id("sign-in-page"));
}

// A desktop with no program for web addresses and no settings program: the user's own
// association file removes every application the machine registers for http and https, before
// the program starts, and the virtual desktop has no settings panel.
class SettingsWithoutOpenersE2E : public SettingsE2E {
 protected:
  SettingsWithoutOpenersE2E() {
    std::string removed;
    std::vector<fs::path> dirs;
    if (const char* home = std::getenv("XDG_DATA_HOME")) dirs.emplace_back(home);
    const char* shared = std::getenv("XDG_DATA_DIRS");
    std::stringstream list(shared && *shared ? shared : "/usr/local/share:/usr/share");
    for (std::string dir; std::getline(list, dir, ':');) dirs.emplace_back(dir);
    for (const auto& dir : dirs) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(dir / "applications", ec)) {
        if (entry.path().extension() != ".desktop") continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
          if (!line.starts_with("MimeType=") || line.find("x-scheme-handler/http") == std::string::npos) continue;
          removed += entry.path().filename().string() + ";";
        }
      }
    }
    const fs::path config = fs::path(std::getenv("XDG_CONFIG_HOME")) / "mimeapps.list";
    fs::create_directories(config.parent_path());
    std::ofstream(config) << "[Removed Associations]\nx-scheme-handler/http=" << removed
                          << "\nx-scheme-handler/https=" << removed << "\n";
  }
  // The toasts shown now, in order.
  Json toasts() {
    auto r = session->execute(
        "return Array.from(document.querySelectorAll('[data-testid=toast]'), (t) => t.textContent.trim());");
    return r ? *r : Json();
  }
  // Waits until a toast reads `text`.
  bool toast_shows(const std::string& text) {
    return wait_for(
               "return Array.from(document.querySelectorAll('[data-testid=toast]'))"
               "  .some((t) => t.textContent.trim() === " +
               Json(text).dump() + ") ? true : null;")
        .is_boolean();
  }
};

// Nothing on this desktop can open a web address or a settings panel: each press that would
// hand one to the desktop says so, as the folder card does for a folder: 查看 of the legal pages
// and the change log, a link in a reply, and 去授权 of a permission the system does not grant.
TEST_F(SettingsWithoutOpenersE2E, PressesThatNothingCanOpenSaySo) {
  sign_in_through_the_page();
  close_expert_introduction();
  wait_for_engine();

  open_settings();
  // As a person would, the buttons are pressed once the page stopped moving: the points and the
  // orders above them arrive after it opens and push them down.
  ASSERT_EQ(wait_for("const text = document.body.innerText;"
                     "return text.includes('注册赠送') && text.includes('暂无订单记录') ? true : null;"),
            true);
  for (const std::string page : {"隐私政策", "服务条款", "更新日志"}) {
    ASSERT_TRUE(e2e::press(*session, {"button", "查看" + page}));
    EXPECT_TRUE(toast_shows("无法打开" + page)) << toasts().dump();
  }
  ASSERT_TRUE(e2e::press(*session, {"button", "位置服务去授权"}, 30s));
  EXPECT_TRUE(toast_shows("无法打开系统设置")) << toasts().dump();
  std::filesystem::create_directories(e2e::screenshot_dir());
  (void)session->screenshot(e2e::screenshot_dir() / "settings-nothing-opens.png");

  ASSERT_TRUE(e2e::press(*session, {"button", "返回应用"}));
  ASSERT_TRUE(type_prompt("[官网](https://www.example.test/about)"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_TRUE(e2e::press(*session, {"[data-markdown] a", "官网"}, 60s));
  EXPECT_TRUE(toast_shows("无法打开该链接")) << toasts().dump();
}

// 联系我们 in the user menu opens the settings page with that section's top at the top of the
// view, and it stays there once the sections above it have filled in (the points ledger, the
// orders).
TEST_F(SettingsE2E, ContactFromTheUserMenuShowsTheSectionFromItsTop) {
  sign_in_through_the_page();
  close_expert_introduction();
  ASSERT_TRUE(e2e::press_to_open(*session, {"button", "打开用户菜单"}, "[role=menu]", std::chrono::seconds(30)));
  ASSERT_TRUE(e2e::press(*session, {"[role=menuitem]", "联系我们"}));
  const auto offset = [&] {
    return e2e::wait_for_script(*session, "settings_section_offset.js", Json::array({"联系我们"}));
  };
  ASSERT_TRUE(offset().is_number());
  // The ledger of a new account holds its registration bonus once the section has loaded it.
  ASSERT_TRUE(
      e2e::wait_for_script(*session, "settings_table_rows.js", Json::array({"积分明细", Json::array({"注册赠送"})}))
          .is_boolean());
  EXPECT_EQ(wait_for("return document.querySelector('nav[aria-label=设置] button[aria-current=page]')"
                     "?.textContent.trim() === '联系我们' ? true : null;"),
            true);
  // Read as the page settles: a picture still loading may move it for a frame.
  Json shown;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    shown = offset();
    if (shown.is_number() && std::abs(shown.get<int>()) <= 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < until);
  EXPECT_TRUE(shown.is_number() && std::abs(shown.get<int>()) <= 1)
      << "the section begins " << shown << " px below the view's top";
  std::filesystem::create_directories(screenshot_dir());
  (void)session->screenshot(screenshot_dir() / "settings-contact-from-menu.png");
}

TEST_F(SettingsE2E, AutoStartAQuickWakeShortcutAndThePermissionRows) {
  sign_in_through_the_page();
  close_expert_introduction();
  open_settings();
  ASSERT_TRUE(press("系统"));

  // Auto-start: on by default, so the entry is written when the section is first shown; it
  // goes and comes back with the switch.
  const fs::path entry = fs::path(std::getenv("HOME")) / ".config/autostart/cn.velquor.desktop";
  // The switch shows a value once the entry and the preference both took it.
  auto switch_shows = [&](bool on) {
    return wait_for(
               "const s = document.querySelector('[role=switch][aria-label=开机自动启动]');"
               "return s && s.getAttribute('aria-checked') === '" +
               std::string(on ? "true" : "false") + "' ? true : null;")
        .is_boolean();
  };
  ASSERT_TRUE(switch_shows(true));
  for (int i = 0; i < 100 && !fs::exists(entry); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(fs::exists(entry));
  ASSERT_TRUE(press("开机自动启动"));
  ASSERT_TRUE(switch_shows(false));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(call("get_auto_start"), (Json{{"ok", false}}));
  ASSERT_TRUE(press("开机自动启动"));
  ASSERT_TRUE(switch_shows(true));
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_EQ(call("get_auto_start"), (Json{{"ok", true}}));

  // A first run: the default stored once the engine started is shown, and held from the start.
  EXPECT_EQ(wait_for_answer("settings_key_caps.js", {{"shown", "Alt+A"}, {"recording", false}}),
            (Json{{"shown", "Alt+A"}, {"recording", false}}));
  EXPECT_EQ(call("get_quick_wake_shortcut"), (Json{{"ok", "Alt+A"}}));
  close_then_wake("alt+a");

  // A shortcut recorded from the keyboard is stored and held on the display.
  ASSERT_TRUE(press("快捷唤醒快捷键"));
  focus_the_window();
  keys("k");  // no modifier: nothing is recorded
  keys("ctrl+alt+k");
  EXPECT_EQ(wait_for_answer("settings_key_caps.js", {{"shown", "Ctrl+Alt+K"}, {"recording", false}}),
            (Json{{"shown", "Ctrl+Alt+K"}, {"recording", false}}));
  EXPECT_EQ(call("get_quick_wake_shortcut"), (Json{{"ok", "Control+Alt+K"}}));

  // Closed to the tray, the window comes back at its main size; with NumLock or CapsLock on too.
  close_then_wake("ctrl+alt+k");
  close_then_wake("ctrl+alt+k", "Num_Lock");
  close_then_wake("ctrl+alt+k", "Caps_Lock");

  // A combination another X client holds is refused and the old shortcut kept. The holder
  // takes the keys off the display, so they are typed into the page itself.
  KeyHolder holder({"t", "control", "alt"});
  ASSERT_TRUE(holder.held());
  ASSERT_TRUE(press("快捷唤醒快捷键"));
  ASSERT_TRUE(
      session->execute("window.dispatchEvent(new KeyboardEvent('keydown', {key: 't', code: 'KeyT', "
                       "ctrlKey: true, altKey: true, bubbles: true})); return true;"));
  EXPECT_TRUE(shows("快捷键已被占用，请重新设置"));
  EXPECT_EQ(script_answer("settings_key_caps.js"), (Json{{"shown", "Ctrl+Alt+K"}, {"recording", true}}));
  ASSERT_TRUE(press("快捷唤醒快捷键"));  // recording ends, the old shortcut is held again
  EXPECT_EQ(call("get_quick_wake_shortcut"), (Json{{"ok", "Control+Alt+K"}}));
  close_then_wake("ctrl+alt+k");

  // The permission rows follow what the system reports.
  const Json report = call("check_permissions");
  ASSERT_TRUE(report.contains("ok")) << report.dump();
  auto shown = [&](const char* key) { return report["ok"].value(key, false) ? "granted" : "grant"; };
  ASSERT_TRUE(press("授权"));
  EXPECT_EQ(wait_for_answer("settings_permission_rows.js",
                            {{"通知", shown("notification")}, {"位置服务", shown("location")}}),
            (Json{{"通知", shown("notification")}, {"位置服务", shown("location")}}));
}

// With a notification server on the bus, so that notifications are permitted.
class SettingsNotificationE2E : public SettingsE2E {
 protected:
  FakeNotificationServer server;  // before the program starts

  // Signs in and checks in the permission section that notifications are permitted.
  void sign_in_with_notifications() {
    ASSERT_TRUE(server.name_owned());
    sign_in_through_the_page();
    close_expert_introduction();
    open_settings();
    ASSERT_TRUE(press("授权"));
    EXPECT_EQ(wait_for_answer("settings_permission_rows.js", {{"通知", "granted"}, {"位置服务", "grant"}})["通知"],
              "granted");
    ASSERT_TRUE(press("返回应用"));
  }
  // The notification of a finished turn, once the server has it (90 s at most).
  std::optional<FakeNotificationServer::Notification> turn_announced() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    do {
      for (const auto& n : server.notifications())
        if (n.body == kTurnAnswered) return n;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
  }
  // The task the window shows once its current task is `title` and its conversation holds
  // `text` (the last state seen otherwise).
  Json wait_for_task(const std::string& title, const std::string& text) {
    Json seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      seen = script_answer("settings_shown_task.js");
      if (seen.value("selected", Json()) == title && seen.value("conversation", "").find(text) != std::string::npos)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    } while (std::chrono::steady_clock::now() < end);
    return seen;
  }
};

// Another X client's window that takes the focus from the program's, as when the user turns
// to another program; it goes with this object.
class OtherProgram {
 public:
  OtherProgram() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("xmessage", "xmessage", "-title", "other-program", "another program", nullptr);
      ::_exit(127);
    }
  }
  ~OtherProgram() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;
  // Brings the window forward with the keyboard focus.
  bool activate() {
    if (!wait_for_visible_window("other-program", std::chrono::seconds(20))) return false;
    const auto ids = visible_windows("other-program");
    return ids.size() == 1 &&
           run_command({"xdotool", "windowactivate", "--sync", ids[0]}, std::chrono::seconds(10)).has_value();
  }

 private:
  pid_t pid_ = -1;
};

TEST_F(SettingsNotificationE2E, ATurnEndingInTheBackgroundIsAnnouncedAndItsClickBringsTheTaskBack) {
  sign_in_with_notifications();

  // A task whose turn takes a few seconds; the user closes the window meanwhile.
  ASSERT_TRUE(wait_for_script("task_flow_type.js", {"整理本周周报 [[slow 8]]"}));
  ASSERT_TRUE(press("发送"));
  ASSERT_TRUE(shows("整理本周周报"));
  ASSERT_TRUE(close_window_like_a_user("Velquor"));

  const auto notice = turn_announced();
  ASSERT_TRUE(notice) << "the finished turn is announced";
  EXPECT_EQ(notice->summary, "Velquor");
  EXPECT_EQ(notice->app_name, "Velquor") << "the product's name, not the program file's";

  // Its click brings the window back with that task open.
  server.invoke_action(notice->id, "default");
  EXPECT_TRUE(wait_for_visible_window("Velquor"));
  EXPECT_TRUE(shows("整理本周周报"));
}

// Task A runs in the background while the user opens task B, then turns to another program
// before A ends: A's notification, clicked, brings the window forward showing task A.
TEST_F(SettingsNotificationE2E, ANotificationClickedWhileAnotherTaskIsShownSwitchesToItsTask) {
  sign_in_with_notifications();
  ASSERT_TRUE(wait_for_script("task_flow_type.js", {"整理本周周报 [[slow 30]]"}));
  ASSERT_TRUE(press("发送"));
  ASSERT_TRUE(shows("整理本周周报 [[slow 30]]", "[role=log]"));

  // Sending folds the task list away; the user opens it to start the next task.
  focus_the_window();
  ASSERT_TRUE(press("展开侧边栏"));
  ASSERT_TRUE(press("新建任务"));
  ASSERT_TRUE(wait_for_script("task_flow_type.js", {"起草年度预算说明"}));
  ASSERT_TRUE(press("发送"));
  ASSERT_TRUE(press("展开侧边栏"));
  const Json b = wait_for_task("起草年度预算说明", "Echo: 起草年度预算说明");
  ASSERT_EQ(b.value("selected", Json()), "起草年度预算说明") << b.dump();
  EXPECT_EQ(b["conversation"].get<std::string>().find("整理本周周报"), std::string::npos) << b.dump();
  // Finished turns announced so far (granting the permission announces itself too).
  const auto announced_turns = [&] {
    return std::ranges::count_if(server.notifications(), [](const auto& n) { return n.body == kTurnAnswered; });
  };
  ASSERT_EQ(announced_turns(), 0) << "nothing is announced while the window has the focus";

  OtherProgram other;
  ASSERT_TRUE(other.activate());
  const auto notice = turn_announced();
  ASSERT_TRUE(notice) << "A's finished turn is announced";
  EXPECT_EQ(announced_turns(), 1);

  server.invoke_action(notice->id, "default");
  const Json shown = wait_for_task("整理本周周报", "整理本周周报 [[slow 30]]");
  EXPECT_EQ(shown.value("selected", Json()), "整理本周周报") << shown.dump();
  EXPECT_EQ(shown.value("conversation", "").find("起草年度预算说明"), std::string::npos) << shown.dump();
  std::string active;
  for (int i = 0; i < 100 && active != "Velquor"; ++i) {
    active = run_command({"xdotool", "getactivewindow", "getwindowname"}, std::chrono::seconds(5)).value_or("");
    if (active != "Velquor") std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(active, "Velquor") << "the window comes forward";
}

}  // namespace
}  // namespace velquor::testing::e2e
