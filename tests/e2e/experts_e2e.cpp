// Experts in the real window: choosing an expert in the composer, an offer that the stand-in
// engine makes, accepting it in time and seeing the continuation run under the offered
// expert, a second offer left to expire, and an offer that survives a restart.
#include <gtest/gtest.h>

#include <thread>

#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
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
