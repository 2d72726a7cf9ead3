// The flows between the page's parts in the real window, pressed as a person presses them:
// leaving the expert page by a task row, the expert page over a full-screen preview, stopping
// an expert task, deleting a running expert task, and the notices a new account sees.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"

namespace velquor::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

class PageFlowsE2E : public e2e::AppE2E {
 protected:
  PageFlowsE2E() : AppE2E("velquor-page-flows") {}

  Json state(const std::string& what, const Json& value = nullptr, std::chrono::milliseconds limit = 30s) {
    return e2e::wait_for_script(*session, "page_flows_state.js", Json::array({what, value}), limit);
  }
  // Presses what a person sees: the element is found by its name and clicked by WebDriver, so
  // a press on something covered or hidden fails. Something still moving into place (a sidebar
  // that opens, a row's button that shows under the pointer) is refused by the driver and
  // pressed again, until the limit.
  void press(const std::string& kind, const std::string& name, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string last = "never shown";
    for (;;) {
      const Json target = e2e::wait_for_script(*session, "page_flows_target.js", Json::array({kind, name}), limit);
      if (target.is_object() && target.contains(kElementKey)) {
        auto clicked = session->click(target[kElementKey].get<std::string>());
        if (clicked) return;
        last = clicked.error();
      }
      ASSERT_LT(std::chrono::steady_clock::now(), end) << kind << " " << name << ": " << last;
      std::this_thread::sleep_for(100ms);
    }
  }
  void press(const std::string& name) { press("button", name); }
  void send(const std::string& text) {
    ASSERT_EQ(e2e::wait_for_script(*session, "task_flow_type.js", Json::array({text})), true);
    press("发送");
  }
  // The first send from the home page folds the task sidebar away; a person opens it again.
  void open_task_sidebar() { press("展开侧边栏"); }
  // A new account's first task, sent with an expert chosen in the composer: the engine offers
  // another expert, a switch, during which the composer shows its stop button.
  void start_expert_task_with_an_offer() {
    sign_in_through_the_page();
    close_expert_introduction();
    wait_for_engine();
    press("添加文件或选择专家");
    press("专家");
    press("PPT设计师");
    send("[[expert-offer data-analyst]] 分析这份销售数据");
    ASSERT_TRUE(wait_for(e2e::page_script("experts_offer.js"), 60s).is_object()) << "no offer showed";
  }
  std::string only_session_id() {
    const Json listed = call("morvanta_list_sessions");
    const Json& items = listed["ok"].is_array() ? listed["ok"] : listed["ok"]["items"];
    EXPECT_EQ(items.size(), 1u) << listed;
    return items.empty() ? std::string() : items[0]["conversationId"].get<std::string>();
  }
};

TEST_F(PageFlowsE2E, AClickOnATaskRowLeavesTheExpertPageForThatTasksConversation) {
  sign_in_through_the_page();
  close_expert_introduction();
  send("整理本周的会议纪要");
  ASSERT_EQ(state("conversation", "整理本周的会议纪要"), true);
  open_task_sidebar();
  press("专家");
  ASSERT_EQ(state("expert-page"), true);
  press("task", "整理本周的会议纪要");
  EXPECT_EQ(state("conversation", "整理本周的会议纪要"), true) << "the expert page stayed over the conversation";
}

TEST_F(PageFlowsE2E, TheExpertsEntryShowsTheExpertPageWhileAPreviewIsFullScreen) {
  sign_in_through_the_page();
  close_expert_introduction();
  send("[[artifact 周报.md]] 写一份周报");
  open_task_sidebar();
  press("预览 周报.md");
  press("全屏预览");
  ASSERT_EQ(wait_for("return document.querySelector('main') && document.querySelector('main').hidden ? true : null;"),
            true);
  press("专家");
  EXPECT_EQ(state("expert-page"), true) << "the expert page opened behind the full-screen preview";
}

TEST_F(PageFlowsE2E, AnExpertTaskStoppedWithTheStopButtonEndsAndItsOfferNeverRestartsIt) {
  ASSERT_NO_FATAL_FAILURE(start_expert_task_with_an_offer());
  press("停止生成");
  ASSERT_TRUE(wait_for("return document.querySelector(\"button[aria-label='发送']\") ? true : null;").is_boolean())
      << "the composer kept its stop button";
  const std::string id = only_session_id();
  const Json history = call("morvanta_expert_history", {{"sessionId", id}});
  EXPECT_NE(history.dump().find("\"cancelled\":true"), std::string::npos) << history;
  // The offer would have timed out after 30 s and continued the task: nothing happens.
  EXPECT_TRUE(
      wait_for("return document.querySelector(\"button[aria-label='停止生成']\") ? true : null;", 35s).is_null())
      << "the stopped task started again";
  EXPECT_EQ(call("morvanta_expert_history", {{"sessionId", id}})["ok"], history["ok"]);
}

TEST_F(PageFlowsE2E, ARunningExpertTaskIsDeletedFromItsRowMenuOnTheFirstTry) {
  ASSERT_NO_FATAL_FAILURE(start_expert_task_with_an_offer());
  const std::string id = only_session_id();
  open_task_sidebar();
  // The row's more-actions button shows under the pointer.
  ASSERT_TRUE(e2e::point_at(*session, {"nav[aria-label=任务侧边栏] li button", "分析这份销售数据", ""}));
  press("task-more", "分析这份销售数据");
  ASSERT_TRUE(e2e::opened_inside_window(*session, "[role=menu]"));
  press("删除");
  press("删除");
  ASSERT_EQ(state("no-task", "分析这份销售数据"), true) << state("toasts");
  const Json listed = call("morvanta_list_sessions");
  EXPECT_EQ(listed.dump().find(id), std::string::npos) << listed;
  EXPECT_EQ(state("toasts").dump().find("删除失败"), std::string::npos) << state("toasts");
}

TEST_F(PageFlowsE2E, ANewAccountSeesTheCreditNoticeFirstAndTheExpertIntroductionOnlyAfterClosingIt) {
  sign_in_through_the_page(e2e::kPhone, false);
  ASSERT_EQ(state("dialogs-are", Json::array({"积分体系升级公告"}), 60s), true) << state("dialogs");
  // The introduction would show as soon as the expert catalogue is loaded: no second notice.
  EXPECT_TRUE(wait_for("return document.querySelectorAll('[role=dialog]').length > 1 ? true : null;", 10s).is_null())
      << state("dialogs");
  std::filesystem::create_directories(e2e::screenshot_dir());
  EXPECT_TRUE(session->screenshot(e2e::screenshot_dir() / "page-flows-after-sign-in.png"));
  press("我已知晓");
  EXPECT_EQ(state("dialogs-are", Json::array({"专家上线，专业的事交给专家"})), true) << state("dialogs");
}

}  // namespace
}  // namespace velquor::testing
