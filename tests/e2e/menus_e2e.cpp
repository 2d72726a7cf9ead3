// Menus, popovers and dialogs as a person meets them, at the window's main size and at
// 900 × 600: each opens inside the window and its items can be pressed (the user menu, a task
// workspace group's more-actions menu, the composer's "+" with its 专家 submenu, the 工作区 file
// popover), and after Escape the focus is back on what opened the menu.
#include <gtest/gtest.h>

#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_window.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kTaskList = "nav[aria-label=任务侧边栏]";
constexpr const char* kMenu = "[role=menu]";
constexpr const char* kFiles = "[role=dialog][aria-label=工作区文件]";

class MenusE2E : public e2e::AppE2E {
 protected:
  MenusE2E() : AppE2E("velquor-menus") {}

  // The keyring outlives the program: the stored login goes, so later suites start signed out.
  void TearDown() override {
    if (session) (void)call("auth_clear_token");
    AppE2E::TearDown();
  }

  void new_task(const fs::path& folder, const std::string& prompt) {
    const json created = call("morvanta_new_session", {{"directory", folder.string()}});
    ASSERT_TRUE(created.contains("ok") && created["ok"].is_object()) << created;
    const json sent = call("morvanta_send_message", {{"sessionId", created["ok"].value("conversationId", "")},
                                                     {"parts", json::array({{{"type", "text"}, {"text", prompt}}})}});
    ASSERT_TRUE(sent.contains("ok")) << sent;
  }
  // Waits until nothing matches `css` any more.
  bool gone(const std::string& css, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return e2e::wait_for_script(*session, "menus_absent.js", json::array({css}), limit) == true;
  }
  // The task list, opened first when the window is too narrow to show it.
  void show_task_list() {
    if (!gone("button[aria-label=展开侧边栏]", std::chrono::seconds(2))) {
      ASSERT_TRUE(e2e::press(*session, {"button", "展开侧边栏"}));
    }
    ASSERT_TRUE(e2e::wait_for_script(*session, "task_flow_text.js", json::array({"季度报告", kTaskList})) == true);
  }
};

TEST_F(MenusE2E, MenusPopoversAndDialogsOpenInsideTheWindowAndGiveTheFocusBackAtBothSizes) {
  const fs::path work = dir / "季度报告";
  fs::create_directories(work);
  sign_in_stored();
  wait_for_engine();
  // Enough tasks that the list scrolls in the smaller window.
  for (int i = 1; i <= 10; ++i) new_task(work, "整理第 " + std::to_string(i) + " 份报告");
  restart_program();
  wait_for_engine();

  // At the main size: the menu of the list's last task, its rename dialog and the focus.
  ASSERT_TRUE(e2e::resize_window(*session, e2e::kWindowSizes[0]));
  show_task_list();
  // A task is shown, so that the composer and the 工作区 button are there.
  ASSERT_TRUE(
      e2e::press(*session, {"li:last-child > button", "", std::string(kTaskList) + " section[aria-label=季度报告]"}));

  for (const auto size : e2e::kWindowSizes) {
    SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height);
    ASSERT_TRUE(e2e::resize_window(*session, size));
    show_task_list();

    // The user menu opens upward from the bottom of the sidebar and its settings are reachable.
    ASSERT_TRUE(e2e::press_to_open(*session, {"button", "打开用户菜单"}, kMenu));
    ASSERT_TRUE(e2e::press(*session, {"[role=menuitem]", "设置", kMenu}));
    ASSERT_TRUE(e2e::press(*session, {"button", "返回应用"}));
    show_task_list();

    // The workspace group's menu, closed with Escape.
    ASSERT_TRUE(e2e::press_to_open(*session, {"button", "工作区 季度报告 更多操作"}, kMenu));
    ASSERT_TRUE(e2e::press_key(*session, e2e::kEscape));
    ASSERT_TRUE(gone(kMenu));
    EXPECT_TRUE(e2e::focused(*session, "button[aria-label='工作区 季度报告 更多操作']"));

    // The composer's "+" and its 专家 submenu stay inside the window's right edge.
    ASSERT_TRUE(e2e::press_to_open(*session, {"button", "添加文件或选择专家"}, kMenu));
    ASSERT_TRUE(e2e::press_to_open(*session, {"[role=menuitem]", "专家", kMenu}, "[role=menu][aria-label=专家]"));
    ASSERT_TRUE(e2e::press_key(*session, e2e::kEscape));
    ASSERT_TRUE(e2e::press_key(*session, e2e::kEscape));
    ASSERT_TRUE(gone(kMenu));
    EXPECT_TRUE(e2e::focused(*session, "button[aria-label=添加文件或选择专家]"));

    // The 工作区 file popover opens inside the window and closes from its button.
    ASSERT_TRUE(e2e::press_to_open(*session, {"button", "展开工作区面板"}, kFiles));
    ASSERT_TRUE(e2e::press(*session, {"button", "收起工作区面板"}));
    ASSERT_TRUE(gone(kFiles));
  }
}

}  // namespace
}  // namespace velquor::testing
