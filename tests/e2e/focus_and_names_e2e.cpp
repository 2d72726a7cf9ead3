// Where the focus goes and what a screen reader is told, with the keyboard alone: the sign-in
// page opens in the phone field and the first notices of a new account hand the focus to the
// prompt box; Escape from a full-screen preview leaves the focus on a control in the window, and
// Escape on another page leaves the preview as it is; 继续 in a questionnaire takes the focus to
// the next question; and along every Tab stop of the main views each control states its role,
// and no two stops in a row carry the same name without saying what they belong to.
// Screenshots in <build>/e2e-screenshots/focus/.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"

namespace velquor::testing {
namespace {

using namespace std::chrono_literals;
using e2e::Target;

constexpr e2e::WindowSize kFocusSmallest{760, 540};
// WebDriver's code of the down arrow.

class FocusAndNamesE2E : public e2e::AppE2E {
 protected:
  FocusAndNamesE2E() : AppE2E("velquor-focus-names") {}

  void shot(const std::string& name) {
    const auto folder = e2e::screenshot_dir() / "focus";
    std::filesystem::create_directories(folder);
    // Let fades and the ring settle.
    std::this_thread::sleep_for(600ms);
    auto saved = session->screenshot(folder / (name + ".png"));
    EXPECT_TRUE(saved) << name << ": " << (saved ? "" : saved.error());
  }
  // What a screen reader says of the focused element (focus_stop.js).
  Json stop() {
    auto r = session->execute(e2e::page_script("focus_stop.js"));
    return r ? *r : Json(r.error());
  }
  // Whether the focused element lies in the window, not covered (keyboard_focus_seen.js).
  Json seen() {
    auto r = session->execute(e2e::page_script("keyboard_focus_seen.js"));
    return r ? *r : Json(r.error());
  }
  bool shows(const std::string& text, const std::string& within = "") {
    return e2e::wait_for_script(*session, "task_flow_text.js",
                                Json::array({text, within.empty() ? Json() : Json(within)})) == true;
  }
  void send(const std::string& prompt) {
    ASSERT_TRUE(type_prompt(prompt));
    ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
    ASSERT_TRUE(shows(prompt));
    // The turn has ended once the composer offers to send again.
    ASSERT_EQ(wait_for("return document.querySelector('button[aria-label=发送]') ? true : null;", 60s), true);
  }
  void open_task_sidebar() {
    if (wait_for("return document.querySelector('button[aria-label=展开侧边栏]') ? true : null;", 1s) == true) {
      ASSERT_TRUE(e2e::press(*session, {"button[aria-label=展开侧边栏]"}));
    }
  }
  // Walks `presses` Tab stops from where the focus is and checks each one a person reaches.
  void check_tab_stops(const std::string& view, int presses) {
    SCOPED_TRACE(view);
    Json previous;
    int reached = 0;
    for (int press = 0; press < presses; ++press) {
      ASSERT_TRUE(e2e::press_key(*session, e2e::kTab));
      const Json at = stop();
      ASSERT_TRUE(at.is_object()) << at;
      if (at["body"] == true) {
        previous = Json();
        continue;
      }
      ++reached;
      EXPECT_FALSE(at["role"].is_null()) << "Tab " << press + 1 << " stopped on a control with no role: " << at;
      EXPECT_NE(at["name"], "") << "Tab " << press + 1 << " stopped on a control with no name: " << at;
      if (previous.is_object() && previous["name"] == at["name"] && at["name"] != "") {
        EXPECT_TRUE(at["description"] != "" && at["description"] != previous["description"])
            << "Tabs " << press << " and " << press + 1
            << " carry the same name with nothing to tell them apart: " << previous << " then " << at;
      }
      previous = at;
    }
    EXPECT_GT(reached, 3) << "the Tab key reached almost nothing";
  }
};

TEST_F(FocusAndNamesE2E, SignInStartsInThePhoneFieldAndTheFirstNoticesHandTheFocusToThePromptBox) {
  ASSERT_TRUE(wait_for_test_id("sign-in-page"));
  EXPECT_TRUE(e2e::focused(*session, "input[type=tel]")) << "the sign-in page did not open in the phone field";
  sign_in_through_the_page(e2e::kPhone, false);
  EXPECT_EQ(e2e::wait_for_geometry("1200x720"), "1200x720");

  // 我已知晓 on the credit notice, reached with Tab.
  ASSERT_TRUE(shows("我已知晓", "[role=dialog]"));
  ASSERT_TRUE(e2e::tab_to(*session, {"button", "我已知晓", "[role=dialog]"}, false, 6));
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
  ASSERT_EQ(wait_for("return document.body.textContent.includes('积分体系升级公告') ? null : true;"), true);
  // The expert introduction follows once the catalogue is in; Escape closes it.
  ASSERT_EQ(wait_for("return document.querySelector(\"[aria-label='关闭专家介绍']\") ? true : null;", 60s), true);
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEscape));
  ASSERT_EQ(wait_for("return document.querySelector(\"[aria-label='关闭专家介绍']\") ? null : true;"), true);

  // The prompt box has the focus, and what the person types goes into it.
  EXPECT_TRUE(e2e::focused(*session, "[data-focus-home]")) << stop();
  shot("first-notices-closed-1200x720");
  ASSERT_TRUE(e2e::press_key(*session, "写一份周报"));
  EXPECT_EQ(wait_for("const box = document.querySelector('[data-focus-home]');"
                     "return box && box.textContent.includes('写一份周报') ? true : null;",
                     5s),
            true)
      << "the typed keys went nowhere";
}

TEST_F(FocusAndNamesE2E, EscapeFromFullScreenLeavesTheFocusSeenAndEscapeOnAnotherPageLeavesItAlone) {
  sign_in_stored();
  wait_for_engine();
  EXPECT_EQ(e2e::wait_for_geometry("1200x720"), "1200x720");
  send("[[artifact 周报.md]] 写一份周报");
  send("[[artifact 月报说明文档.md]] 写一份月报");
  open_task_sidebar();
  ASSERT_TRUE(e2e::press(*session, {"button", "预览 周报.md"}));
  ASSERT_TRUE(e2e::press(*session, {"button", "预览 月报说明文档.md"}));
  ASSERT_EQ(wait_for("return document.querySelectorAll('[role=tablist] [role=tab]').length === 2 ? true : null;"),
            true);

  // Full screen with the keys; the last tab's × has the focus when Escape comes.
  ASSERT_TRUE(e2e::tab_to(*session, {"button[aria-label=全屏预览]"}, false, 80));
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
  ASSERT_TRUE(e2e::focused(*session, "button[aria-label=退出全屏预览]"));
  ASSERT_TRUE(e2e::tab_to(*session, {"button[aria-label^=关闭]", "", "[role=tablist]"}, true, 10));
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEscape));
  ASSERT_TRUE(e2e::focused(*session, "button[aria-label=全屏预览]")) << stop();
  const Json after = seen();
  EXPECT_EQ(after["seen"], true) << "after Escape the focus is on " << after;
  shot("full-screen-left-1200x720");

  // Full screen again; Escape on the settings page is the settings page's own.
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
  ASSERT_TRUE(e2e::focused(*session, "button[aria-label=退出全屏预览]"));
  ASSERT_TRUE(e2e::tab_to(*session, {"button[aria-label=打开用户菜单]"}, false, 80));
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
  ASSERT_TRUE(e2e::focused(*session, "[role=menuitem]"));
  for (int i = 0; i < 8; ++i) {
    if (wait_for("const a = document.activeElement; return a && a.textContent.trim() === '设置' ? true : null;",
                 200ms) == true)
      break;
    ASSERT_TRUE(e2e::press_key(*session, e2e::kArrowDown));
  }
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
  ASSERT_TRUE(shows("退出登录"));
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEscape));
  // Back to the task with the keys, unless Escape already went back.
  if (wait_for("return document.querySelector('[data-testid=settings-page]') ? true : null;", 1s) == true) {
    ASSERT_TRUE(e2e::tab_to(*session, {"button", "返回应用"}, true, 80));
    ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
  }
  EXPECT_EQ(wait_for("return document.querySelector('button[aria-label=退出全屏预览]') ? true : null;", 5s), true)
      << "Escape on the settings page took the hidden preview out of full screen";
}

TEST_F(FocusAndNamesE2E, ContinueInAQuestionnaireTakesTheFocusToTheNextQuestion) {
  sign_in_stored();
  wait_for_engine();
  ASSERT_TRUE(e2e::resize_window(*session, kFocusSmallest));
  ASSERT_TRUE(type_prompt("选格式 [[ask]]"));
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
  ASSERT_TRUE(shows("继续", "[role=group][aria-label=问卷]"));

  // The first question's choices are radios in a group named by the question.
  ASSERT_TRUE(e2e::tab_to(*session, {"[role=radio]", "", "[role=radiogroup]"}, true, 20));
  // Backwards, Tab lands on the last choice; the down arrow goes round to the first.
  ASSERT_TRUE(e2e::press_key(*session, e2e::kArrowDown));
  Json at = stop();
  EXPECT_EQ(at["role"], "radio") << at;
  EXPECT_EQ(at["name"], "A. PDF") << at;
  EXPECT_EQ(at["description"], "Portable") << at;
  ASSERT_TRUE(e2e::press_key(*session, " "));
  EXPECT_EQ(wait_for("return document.activeElement.getAttribute('aria-checked') === 'true' ? true : null;", 5s), true);

  ASSERT_TRUE(e2e::tab_to(*session, {"button", "继续", "[role=group][aria-label=问卷]"}, false, 10));
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
  // The focus is on question 2's first choice, a checkbox; a second Enter submits nothing.
  ASSERT_TRUE(e2e::focused(*session, "[role=checkbox]")) << stop();
  at = stop();
  EXPECT_EQ(at["name"], "A. A") << at;
  EXPECT_EQ(seen()["seen"], true) << at;
  shot("questionnaire-next-question-760x540");
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
  EXPECT_EQ(wait_for("return document.querySelector('[role=group][aria-label=问卷]') ? true : null;", 2s), true)
      << "Enter on the next question's choice submitted the questionnaire";
  EXPECT_EQ(wait_for("return document.activeElement.getAttribute('aria-checked') === 'true' ? true : null;", 5s), true)
      << "Enter on the checkbox did not choose it";
  // 提交, reached with Tab, sends the answers.
  ASSERT_TRUE(e2e::tab_to(*session, {"button", "提交", "[role=group][aria-label=问卷]"}, false, 10));
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
  EXPECT_EQ(wait_for("return document.querySelector('[role=group][aria-label=问卷结果]') ? true : null;", 20s), true);
}

TEST_F(FocusAndNamesE2E, EveryTabStopOfTheMainViewsStatesItsRoleAndIsToldApartFromTheNext) {
  sign_in_stored();
  wait_for_engine();
  EXPECT_EQ(e2e::wait_for_geometry("1200x720"), "1200x720");
  // The welcome page, from the top of the window.
  ASSERT_EQ(wait_for("document.activeElement && document.activeElement.blur(); return true;"), true);
  check_tab_stops("welcome page", 40);

  // A task of two exchanges with an output file: messages with their buttons, the file's card.
  send("[[artifact data.json]] 整理数据");
  send("再整理一次");
  open_task_sidebar();
  ASSERT_EQ(wait_for("document.activeElement && document.activeElement.blur(); return true;"), true);
  check_tab_stops("task view", 80);

  // The settings page.
  ASSERT_TRUE(e2e::press(*session, {"button[aria-label=打开用户菜单]"}));
  ASSERT_TRUE(e2e::press(*session, {"[role=menuitem]", "设置"}));
  ASSERT_TRUE(shows("退出登录"));
  ASSERT_EQ(wait_for("document.activeElement && document.activeElement.blur(); return true;"), true);
  check_tab_stops("settings page", 30);
}

}  // namespace
}  // namespace velquor::testing
