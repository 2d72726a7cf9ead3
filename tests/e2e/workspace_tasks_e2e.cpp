// Tasks started from the welcome page as a user starts them, in the real window with the
// stand-ins: a workspace folder chosen in the GTK folder dialog, another one later through the
// selector's "选择目录", and a recent workspace from the selector's list; each task lands in its
// folder's group and the first one gets the title the engine's side conversation made of its
// prompt; reopening that task shows its conversation.
#include <gtest/gtest.h>

#include <thread>

#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"
#include "support/program.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class WorkspaceTasksE2E : public e2e::AppE2E {
 protected:
  WorkspaceTasksE2E() : AppE2E("velquor-workspace-tasks") {}

  // The keyring outlives the program: the stored login goes, so later suites start signed out.
  void TearDown() override {
    if (session) (void)call("auth_clear_token");
    AppE2E::TearDown();
  }

  bool press(const std::string& name, const std::string& within = "") {
    const json args = json::array({name, within.empty() ? json() : json(within)});
    return e2e::wait_for_script(*session, "task_flow_press.js", args) == true;
  }
  bool shows(const std::string& text, const std::string& within = "") {
    const json args = json::array({text, within.empty() ? json() : json(within)});
    return e2e::wait_for_script(*session, "task_flow_text.js", args) == true;
  }
  bool send(const std::string& text) {
    return e2e::wait_for_script(*session, "task_flow_type.js", json::array({text})) == true && press("发送");
  }
  // The titles in the task list's group `name` once they are `titles`; else what the list shows.
  json group_shows(const std::string& name, const json& titles) {
    const json found = e2e::wait_for_script(*session, "workspace_tasks_group.js", json::array({name, titles}),
                                            std::chrono::seconds(60));
    if (found == true) return true;
    auto state = session->execute(e2e::page_script("task_list_state.js"));
    return state ? *state : json(state.error());
  }

  fs::path reports = dir / "reports";
  fs::path travel = dir / "travel";
};

TEST_F(WorkspaceTasksE2E, TasksStartInAPickedAndARecentWorkspaceGetTheirTitleAndReopen) {
  fs::create_directories(reports);
  fs::create_directories(travel);
  sign_in_through_the_page();
  close_expert_introduction();
  ASSERT_TRUE(shows("把任务交给 Velquor，专心做更重要的事"));

  // No workspace used yet: the selector opens the folder dialog at once, its buttons in the
  // program's language.
  ASSERT_TRUE(press("选择工作区"));
  ASSERT_TRUE(wait_for_visible_window("选择工作区", std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the dialog draws its folder view
  EXPECT_TRUE(e2e::desktop_screenshot(e2e::screenshot_dir() / "workspace-tasks" / "folder-chooser.png"));
  ASSERT_TRUE(e2e::pick_in_file_dialog("选择工作区", reports));
  ASSERT_TRUE(shows("我们可以在 reports 中做些什么？"));
  // The title leaves the prompt's markers out, so the list shows it only once it is made.
  ASSERT_TRUE(send("整理第一季度销售数据 [[reasoning]]"));
  ASSERT_TRUE(shows("Here is my answer.", "[role=log]"));
  EXPECT_EQ(group_shows("reports", {"整理第一季度销售数据"}), true);

  // A new task starts with no folder chosen; the selector, now a menu with the recent
  // workspaces, opens the folder dialog through "选择目录".
  ASSERT_TRUE(press("新建任务"));
  ASSERT_TRUE(e2e::press_to_open(*session, {"button", "选择工作区"}, "[role=menu]"));
  ASSERT_TRUE(e2e::press(*session, {"[role=menuitem]", "选择目录", "[role=menu]"}));
  ASSERT_TRUE(e2e::pick_in_file_dialog("选择工作区", travel));
  ASSERT_TRUE(shows("我们可以在 travel 中做些什么？"));
  ASSERT_TRUE(send("Plan the spring trip"));
  EXPECT_EQ(group_shows("travel", {"Plan the spring trip"}), true);

  // A third one in a recent workspace, chosen from the selector's list.
  ASSERT_TRUE(press("新建任务"));
  ASSERT_TRUE(e2e::press_to_open(*session, {"button", "选择工作区"}, "[role=menu]"));
  ASSERT_TRUE(shows("最近工作区", "[role=menu]"));
  ASSERT_TRUE(e2e::press(*session, {"[role=menuitem]", "reports", "[role=menu]"}));
  ASSERT_TRUE(shows("我们可以在 reports 中做些什么？"));
  ASSERT_TRUE(send("起草年度预算说明"));
  EXPECT_EQ(group_shows("reports", {"起草年度预算说明", "整理第一季度销售数据"}), true);
  EXPECT_EQ(group_shows("travel", {"Plan the spring trip"}), true);

  // The first task, reopened from the list, shows its own conversation.
  ASSERT_TRUE(press("整理第一季度销售数据", "nav[aria-label=任务侧边栏]"));
  EXPECT_TRUE(shows("整理第一季度销售数据 [[reasoning]]", "[role=log]"));
  EXPECT_TRUE(shows("Here is my answer.", "[role=log]"));
  EXPECT_EQ(e2e::wait_for(*session,
                          "const log = document.querySelector('[role=log]');"
                          "return log && !log.innerText.includes('起草年度预算说明') ? true : null;"),
            true);
}

}  // namespace
}  // namespace velquor::testing
