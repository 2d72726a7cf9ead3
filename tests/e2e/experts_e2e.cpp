// Experts in the real window: choosing an expert in the composer, an offer that the stand-in
// engine makes, accepting it in time and seeing the continuation run under the offered
// expert, a second offer left to expire, and an offer that survives a restart.
#include <gtest/gtest.h>

#include <thread>

#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"

namespace velquor::testing {
namespace {

using namespace std::chrono_literals;

class ExpertsE2E : public e2e::AppE2E {
 protected:
  ExpertsE2E() : AppE2E("velquor-experts") {}

  void press(const std::string& name) {
    ASSERT_EQ(wait_for("return (function () {" + e2e::page_script("experts_press.js") + "}).apply(null, [" +
                       Json(name).dump() + "]);"),
              true)
        << name;
  }
  void send(const std::string& text) {
    ASSERT_EQ(wait_for("return (function () {" + e2e::page_script("task_flow_type.js") + "}).apply(null, [" +
                       Json(text).dump() + "]);"),
              true);
    press("发送");
  }
  Json offer(std::chrono::milliseconds limit = 60s) { return wait_for(e2e::page_script("experts_offer.js"), limit); }
};

TEST_F(ExpertsE2E, AnAcceptedOfferContinuesUnderTheOfferedExpertAndASecondOneExpires) {
  sign_in_through_the_page();
  close_expert_introduction();
  wait_for_engine();
  ASSERT_TRUE(e2e::press(*session, {"button", "添加文件或选择专家"}));
  ASSERT_TRUE(e2e::press(*session, {"[role=menuitem]", "专家"}));
  ASSERT_TRUE(e2e::press(*session, {"[role=menuitem]", "PPT设计师"}, std::chrono::seconds(30)));
  send("[[expert-offer data-analyst]] 分析这份销售数据");

  const Json first = offer();
  ASSERT_TRUE(first.is_object()) << "no offer showed";
  EXPECT_EQ(first["label"], "专家切换");
  EXPECT_EQ(first["buttons"][1], "立即切换");
  press("立即切换");
  const Json names = wait_for(
      "return (function () {" + e2e::page_script("experts_label.js") + "}).apply(null, ['数据分析专员']);", 60s);
  EXPECT_TRUE(names.is_array()) << "the continuation did not run under the offered expert";

  send("[[expert-offer ppt-designer]] 再做一份汇报");
  ASSERT_TRUE(offer().is_object());
  // Left alone, the offer is declined when its 30 seconds are over and the card goes away.
  EXPECT_EQ(wait_for("return document.querySelector(\"section[aria-label='专家切换']\") ? null : true;", 45s), true);
}

TEST_F(ExpertsE2E, AnOfferLeftOpenWhenTheProgramQuitShowsAgainAfterTheRestart) {
  sign_in_through_the_page();
  close_expert_introduction();
  send("[[expert-offer ppt-designer]] 做一份年终汇报");
  ASSERT_TRUE(offer().is_object());
  // The task's title (in the title bar; the task list folds away on a send) comes a moment
  // after the offer, and the row is found by it after the restart.
  ASSERT_EQ(wait_for("return [...document.querySelectorAll('body *')].some((el) => "
                     "!el.firstElementChild && el.textContent.trim() === '做一份年终汇报') || null;",
                     60s),
            true)
      << "the task's title did not show";
  restart_program();
  ASSERT_TRUE(wait_for_test_id("main-view"));
  // The restored session, once chosen in the task list, shows the offer again with the time
  // that is left.
  press("做一份年终汇报");
  const Json restored = offer(60s);
  ASSERT_TRUE(restored.is_object()) << "the offer was not recovered";
  EXPECT_EQ(restored["label"], "专家推荐");
  EXPECT_NE(restored["text"].get<std::string>().find("PPT设计师"), std::string::npos) << restored;
}

// A press that arrives on an expert with no move before it (a touch tap, a pen, a tool that
// presses an element: the pointer is there at once) chooses it, whether 专家 was opened by a
// press or by keys. At the main size the "+" menu is as wide as the composer, so 专家 opens on its
// left, away from the way the pointer last moved over the menu. The prompt box then has the
// focus, and the next prompt runs under the expert.
TEST_F(ExpertsE2E, AnExpertPressedWithoutAMoveBeforeItIsChosenAndUsed) {
  constexpr const char* kExperts = "[role=menu][aria-label=专家]";
  constexpr const char* kBadge = "[aria-label='移除所选专家：数据分析专员']";
  const auto badge_shown = [this](bool shown) {
    return wait_for(std::string("return !!document.querySelector(\"") + kBadge +
                    "\") === " + (shown ? "true" : "false") + " || null;") == true;
  };
  sign_in_stored();
  wait_for_engine();
  ASSERT_TRUE(e2e::resize_window(*session, e2e::kWindowSizes[0]));
  const struct {
    const char* opened_by;
    bool keys;
  } cases[] = {{"a press on 专家", false}, {"the arrow keys", true}};
  for (const auto& opening : cases) {
    SCOPED_TRACE(opening.opened_by);
    ASSERT_TRUE(e2e::press_to_open(*session, {"button", "添加文件或选择专家"}, "[role=menu]"));
    if (opening.keys) {
      ASSERT_TRUE(e2e::press_key(*session, e2e::kArrowDown));
      ASSERT_TRUE(e2e::press_key(*session, e2e::kArrowDown));
      ASSERT_TRUE(e2e::press_key(*session, e2e::kArrowRight));
    } else {
      ASSERT_TRUE(e2e::press(*session, {"[role=menuitem]", "专家"}));
    }
    ASSERT_TRUE(e2e::opened_inside_window(*session, kExperts));
    ASSERT_TRUE(e2e::press_at_once(*session, {"[role=menuitem]", "数据分析专员", kExperts}, 30s));
    ASSERT_TRUE(badge_shown(true)) << "the press did not choose the expert";
    EXPECT_EQ(wait_for("return document.querySelector('[role=menu]') ? null : true;"), true);
    EXPECT_TRUE(e2e::focused(*session, "[contenteditable=true]"));
    if (&opening != &cases[std::size(cases) - 1]) {
      // Backspace in the empty prompt box takes the expert off again; the last one stays.
      ASSERT_TRUE(e2e::press_key(*session, e2e::kBackspace));
      ASSERT_TRUE(badge_shown(false));
    }
  }
  std::filesystem::create_directories(e2e::screenshot_dir());
  (void)session->screenshot(e2e::screenshot_dir() / "experts-chosen-by-a-press-at-once.png");

  send("分析这份销售数据");
  EXPECT_TRUE(
      wait_for("return (function () {" + e2e::page_script("experts_label.js") + "}).apply(null, ['数据分析专员']);",
               60s)
          .is_array())
      << "the prompt did not run under the chosen expert";
}

// Every capsule on the home page draws its own icon, whether or not its expert is in the
// catalogue: the base catalogue lacks three of the capsules' experts, the other one a fourth.
TEST_F(ExpertsE2E, EveryPromptCapsuleDrawsItsIconAlsoWithoutItsExpert) {
  const auto expect_icons = [this](const std::string& catalogue) {
    const Json capsules = e2e::wait_for_script(*session, "experts_capsules.js", Json::array(), 60s);
    ASSERT_TRUE(capsules.is_array()) << catalogue << ": the capsules did not show";
    ASSERT_EQ(capsules.size(), 5u) << capsules;
    for (const auto& capsule : capsules) {
      EXPECT_EQ(capsule["kind"], "drawing") << catalogue << ": " << capsule;
      EXPECT_GT(capsule["shapes"].get<int>(), 0) << catalogue << ": " << capsule;
      EXPECT_GE(capsule["width"].get<double>(), 14) << catalogue << ": " << capsule;
      EXPECT_GE(capsule["height"].get<double>(), 14) << catalogue << ": " << capsule;
    }
  };
  sign_in_stored();
  wait_for_engine();
  expect_icons("base");

  service.scenario("removal");
  restart_program();
  ASSERT_TRUE(wait_for_test_id("main-view"));
  wait_for_engine();
  expect_icons("removal");
}

}  // namespace
}  // namespace velquor::testing
