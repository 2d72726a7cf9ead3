// The window with the keyboard alone: the quick-wake shortcut box lets Tab, Shift+Tab and Escape
// go on as everywhere else and never keeps them as the shortcut; the task behind the expert
// page is out of reach, so Tab never stops on what the person cannot see and a typed Enter
// sends nothing; after each action a person takes with the keys the focus is on a control
// they can see, never on the page itself. Screenshots at the smallest window size show the
// recording box, the expert page and the billing table (<build>/e2e-screenshots/keyboard/).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"
#include "support/program.hpp"

namespace velquor::testing {
namespace {

using namespace std::chrono_literals;
using e2e::Target;

// WebDriver's codes of the arrows down and right.
constexpr const char* kReachArrowDown = "\uE015";
constexpr const char* kReachArrowRight = "\uE014";

constexpr e2e::WindowSize kReachSmallest{760, 540};

class KeyboardReachE2E : public e2e::AppE2E {
 protected:
  KeyboardReachE2E() : AppE2E("velquor-keyboard-reach") {}

  void shot(const std::string& name) {
    const auto folder = e2e::screenshot_dir() / "keyboard";
    std::filesystem::create_directories(folder);
    // Let fades and the ring settle.
    std::this_thread::sleep_for(600ms);
    auto saved = session->screenshot(folder / (name + "-760x540.png"));
    EXPECT_TRUE(saved) << name << ": " << (saved ? "" : saved.error());
  }
  Json focus() {
    auto r = session->execute(e2e::page_script("keyboard_focus_seen.js"));
    return r ? *r : Json(r.error());
  }
  // Waits until the focus rests on a control the person sees; the last look otherwise.
  Json focus_on_a_seen_control() {
    Json seen;
    for (int i = 0; i < 100; ++i) {
      seen = focus();
      if (seen.is_object() && seen.value("seen", false)) break;
      std::this_thread::sleep_for(100ms);
    }
    return seen;
  }
  bool shows(const std::string& text) {
    return e2e::wait_for_script(*session, "task_flow_text.js", Json::array({text, nullptr})) == true;
  }
  bool recording(bool on) {
    return wait_for(
               "const b = document.querySelector('button[aria-label=快捷唤醒快捷键]');"
               "return b && b.getAttribute('aria-pressed') === '" +
               std::string(on ? "true" : "false") + "' ? true : null;") == true;
  }
  // Whether the stored shortcut ({ok: text}) is held on the desktop; false without one.
  bool held(const Json& stored) { return held_is(stored, true); }
  // Waits until whether the stored shortcut is held is `expected`.
  bool held_is(const Json& stored, bool expected) {
    if (!stored.contains("ok") || !stored["ok"].is_string() || stored["ok"] == "") return !expected;
    return wait_for("return window.__VELQUOR_BRIDGE__.invoke('plugin:global-shortcut|is_registered', {shortcut: " +
                        stored["ok"].dump() + "}).then((held) => held === " + (expected ? "true" : "false") +
                        " ? true : null);",
                    expected ? 10s : 1s) == true;
  }
  // Signed in with the engine ready, in the smallest window.
  void sign_in_small() {
    sign_in_stored();
    wait_for_engine();
    EXPECT_EQ(e2e::wait_for_geometry("1200x720"), "1200x720");
    ASSERT_TRUE(e2e::resize_window(*session, kReachSmallest));
  }
  // A session made and sent through the bridge, opened from its address as a notification does.
  std::string open_task(const std::string& prompt) {
    const Json created = call("morvanta_new_session");
    EXPECT_TRUE(created.contains("ok")) << created;
    const std::string id = created["ok"]["conversationId"];
    const Json sent = call("morvanta_send_message",
                           {{"sessionId", id}, {"parts", Json::array({{{"type", "text"}, {"text", prompt}}})}});
    EXPECT_EQ(sent, (Json{{"ok", nullptr}})) << prompt;
    Program link({"velquor://session/" + id});
    EXPECT_EQ(link.wait_exit(20s), std::optional<int>(0));
    return id;
  }
  // Moves through an open menu with the down arrow until `item` has the focus.
  ::testing::AssertionResult arrow_to(const std::string& item) {
    for (int i = 0; i < 12; ++i) {
      if (e2e::focused(*session, "[role=menuitem]", 0ms) &&
          wait_for("const a = document.activeElement; return a && a.textContent.trim() === " + Json(item).dump() +
                       " ? true : null;",
                   200ms) == true)
        return ::testing::AssertionSuccess();
      if (auto pressed = e2e::press_key(*session, kReachArrowDown); !pressed) return pressed;
    }
    return ::testing::AssertionFailure() << "the menu never reached " << item;
  }
  // The settings page from the user menu, with the keys.
  void open_settings_with_keys() {
    ASSERT_TRUE(e2e::tab_to(*session, {"button[aria-label=打开用户菜单]"}, false, 80));
    ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
    ASSERT_TRUE(arrow_to("设置"));
    ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
    ASSERT_TRUE(shows("退出登录"));
  }
};

TEST_F(KeyboardReachE2E, TheShortcutBoxLetsTabShiftTabAndEscapeGoOnAndNeverKeepsThem) {
  sign_in_small();
  open_settings_with_keys();
  ASSERT_TRUE(e2e::press(*session, {"nav[aria-label=设置] button", "系统"}));
  const Json stored = call("get_quick_wake_shortcut");
  ASSERT_TRUE(stored.contains("ok")) << stored;

  const bool held_before = held(stored);

  // Enter on the box records; Shift+Tab, the next key a person tries, leaves it backwards.
  ASSERT_TRUE(e2e::tab_to(*session, {"button[aria-label=快捷唤醒快捷键]"}, false, 80));
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
  ASSERT_TRUE(recording(true));
  shot("shortcut-box-recording");
  ASSERT_TRUE(e2e::press_chord(*session, e2e::kShift, e2e::kTab));
  EXPECT_TRUE(e2e::focused(*session, "[role=switch][aria-label=开机自动启动]"));
  EXPECT_TRUE(recording(false));
  EXPECT_EQ(call("get_quick_wake_shortcut"), stored);

  // Escape ends a recording and keeps the focus on the box; the stored shortcut is held again.
  ASSERT_TRUE(e2e::press_key(*session, e2e::kTab));
  ASSERT_TRUE(e2e::focused(*session, "button[aria-label=快捷唤醒快捷键]"));
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
  ASSERT_TRUE(recording(true));
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEscape));
  EXPECT_TRUE(recording(false));
  EXPECT_TRUE(e2e::focused(*session, "button[aria-label=快捷唤醒快捷键]"));
  EXPECT_EQ(call("get_quick_wake_shortcut"), stored);
  // Held again as it was before the recording.
  EXPECT_TRUE(held_is(stored, held_before)) << "the shortcut is not held as before the recording";
  // Shift+Tab still moves the focus back in the window.
  ASSERT_TRUE(e2e::press_chord(*session, e2e::kShift, e2e::kTab));
  EXPECT_TRUE(e2e::focused(*session, "[role=switch][aria-label=开机自动启动]"));

  // The billing table, wider than its card here, is a Tab stop that the keys scroll sideways.
  ASSERT_TRUE(e2e::press(*session, {"nav[aria-label=设置] button", "账单"}));
  ASSERT_TRUE(e2e::tab_to(*session, {"table[aria-label=账单]"}, false, 40));
  shot("billing-table");
  const std::string scrolled =
      "const s = document.querySelector('[data-testid=billing-scroller]');"
      "return s && s.scrollWidth > s.clientWidth ? s.scrollLeft : -1;";
  const Json before = wait_for(scrolled);
  ASSERT_TRUE(before.is_number());
  if (before.get<double>() >= 0) {
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(e2e::press_key(*session, kReachArrowRight));
    EXPECT_EQ(wait_for("const s = document.querySelector('[data-testid=billing-scroller]');"
                       "return s.scrollLeft > " +
                       before.dump() + " ? true : null;"),
              true)
        << "the arrows did not scroll the table sideways";
    shot("billing-table-scrolled");
  }
}

TEST_F(KeyboardReachE2E, UnderTheExpertPageTheTaskIsOutOfReachAndATypedEnterSendsNothing) {
  sign_in_small();
  open_task("整理一下这份周报");
  ASSERT_TRUE(shows("整理一下这份周报"));
  // The turn has ended once the composer offers to send again.
  ASSERT_EQ(wait_for("return document.querySelector('button[aria-label=发送]') ? true : null;", 60s), true);

  // Folded by the send, the task list opens first.
  if (wait_for("return document.querySelector('button[aria-label=展开侧边栏]') ? true : null;", 1s) == true) {
    ASSERT_TRUE(e2e::press(*session, {"button[aria-label=展开侧边栏]"}));
  }
  ASSERT_TRUE(e2e::press(*session, {"button[title=专家]"}, 20s));
  ASSERT_EQ(wait_for("return document.querySelectorAll('section[aria-label=专家] button[aria-label^=启用]').length "
                     "> 1 ? true : null;",
                     60s),
            true)
      << "the expert cards did not show";
  shot("expert-page");
  // From the last card's last control on, every Tab stop is something the person sees.
  ASSERT_EQ(wait_for("const b = [...document.querySelectorAll('section[aria-label=专家] button')].at(-1);"
                     "b.focus(); return document.activeElement === b ? true : null;"),
            true);
  int stops_seen = 0;
  for (int press = 0; press < 16; ++press) {
    ASSERT_TRUE(e2e::press_key(*session, e2e::kTab));
    const Json at = focus();
    ASSERT_TRUE(at.is_object()) << at;
    if (at["body"] == true) continue;  // the focus left the page for the window's frame
    ++stops_seen;
    EXPECT_EQ(at["seen"], true) << "Tab " << press + 1 << " stopped on something not seen: " << at;
    if (at["editable"] == true) {
      // A field reached this way takes what the person types, and Enter.
      ASSERT_TRUE(e2e::press_key(*session, "看不见的提问"));
      ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
    }
  }
  EXPECT_GT(stops_seen, 0);

  // Whatever a press of Enter opened on the page closes; then the page itself.
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEscape));
  ASSERT_EQ(wait_for("return document.querySelector('[role=dialog]') ? null : true;"), true);
  ASSERT_TRUE(e2e::press(*session, {"nav[aria-label=任务侧边栏] li button", "整理一下这份周报"}));
  ASSERT_EQ(wait_for("return document.querySelector('section[aria-label=专家]') ? null : true;"), true);
  // A prompt sent in the open task afterwards arrives, and nothing before it.
  ASSERT_TRUE(type_prompt("看得见的提问"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_TRUE(shows("看得见的提问"));
  EXPECT_EQ(wait_for("return document.querySelector('[data-testid=main-view]').textContent.includes('看不见的提问')"
                     " ? false : true;"),
            true)
      << "the prompt typed under the expert page was sent";
}

// One action a person takes with the keys, from the state the previous one left.
struct KeyAction {
  std::string name;
  std::function<void()> act;
};

TEST_F(KeyboardReachE2E, AfterEachActionTakenWithTheKeysTheFocusIsOnASeenControl) {
  sign_in_small();
  open_task("先记下一件小事");
  ASSERT_TRUE(shows("先记下一件小事"));
  open_task("[[slow 30]] 慢慢写一份总结");
  ASSERT_TRUE(shows("慢慢写一份总结"));

  const auto tab_then_enter = [this](Target target, bool backwards = false) {
    return [this, target, backwards] {
      ASSERT_TRUE(e2e::tab_to(*session, target, backwards, 80));
      ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
    };
  };
  const std::vector<KeyAction> actions = {
      {"停止生成", tab_then_enter({"button[aria-label=停止生成]"})},
      {"the registration notice closed", tab_then_enter({"button[aria-label=关闭注册奖励提示]"})},
      {"删除 on the task that is not open",
       [this] {
         // Folded by the send, the task list opens first.
         if (wait_for("return document.querySelector('button[aria-label=展开侧边栏]') ? true : null;", 1s) == true) {
           ASSERT_TRUE(e2e::tab_to(*session, {"button[aria-label=展开侧边栏]"}, false, 80));
           ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
         }
         ASSERT_TRUE(
             e2e::tab_to(*session, {"li:not(:has(button[aria-current=page])) button[aria-label=更多操作]"}, true, 80));
         ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
         ASSERT_TRUE(arrow_to("删除"));
         ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
         ASSERT_TRUE(e2e::tab_to(*session, {"button", "删除", "[role=dialog]"}, false, 6));
         ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
         ASSERT_EQ(wait_for("return document.querySelector('nav[aria-label=任务侧边栏]').textContent"
                            ".includes('先记下一件小事') ? null : true;",
                            30s),
                   true)
             << "the task was not deleted";
       }},
      {"收起侧边栏",
       [this, tab_then_enter] {
         // Folded already by the send, the sidebar has nothing to fold.
         if (wait_for("return document.querySelector('button[aria-label=收起侧边栏]') ? true : null;", 1s) == true)
           tab_then_enter({"button[aria-label=收起侧边栏]"}, true)();
       }},
      {"展开侧边栏", tab_then_enter({"button[aria-label=展开侧边栏]"})},
      {"设置 from the user menu", [this] { open_settings_with_keys(); }},
      {"获取更多积分 in 积分", tab_then_enter({"button", "获取更多积分", "[data-testid=settings-page]"})},
      {"返回 from the pricing page", tab_then_enter({"button", "返回", "[data-testid=pricing-page]"}, true)},
      {"返回应用", tab_then_enter({"button", "返回应用"}, true)},
      {"Escape in the user menu",
       [this] {
         ASSERT_TRUE(e2e::tab_to(*session, {"button[aria-label=打开用户菜单]"}, false, 80));
         ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
         ASSERT_TRUE(e2e::focused(*session, "[role=menuitem]"));
         ASSERT_TRUE(e2e::press_key(*session, e2e::kEscape));
       }},
  };
  for (const auto& action : actions) {
    SCOPED_TRACE(action.name);
    action.act();
    if (HasFatalFailure()) return;
    const Json at = focus_on_a_seen_control();
    EXPECT_EQ(at.value("seen", false), true) << "after " << action.name << " the focus is on " << at;
  }
}

}  // namespace
}  // namespace velquor::testing
