// Menus, popovers and dialogs as a person meets them, at the window's main size and at
// 900 × 600: each opens inside the window and its items can be pressed (the user menu, a task
// workspace group's more-actions menu, the composer's "+" with its 专家 submenu, the 工作区 file
// popover), and after Escape the focus is back on what opened the menu. From the keyboard alone
// (Tab, Enter, the arrows, Escape) the task list's menus open on their first item, and the
// rename dialog their 重命名 opens stays open.
#include <gtest/gtest.h>

#include <thread>

#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kTaskList = "nav[aria-label=任务侧边栏]";
constexpr const char* kMenu = "[role=menu]";
constexpr const char* kFiles = "[role=dialog][aria-label=工作区文件]";
// WebDriver's codes of the down arrow and Control.
constexpr const char* kArrowDown = "\uE015";
constexpr const char* kControl = "\uE009";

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
  // Signed in at the main size with two tasks in the workspace 季度报告, shown in the task list.
  void with_two_tasks() {
    const fs::path work = dir / "季度报告";
    fs::create_directories(work);
    sign_in_stored();
    wait_for_engine();
    new_task(work, "整理第一份报告");
    new_task(work, "整理第二份报告");
    restart_program();
    wait_for_engine();
    ASSERT_TRUE(e2e::resize_window(*session, e2e::kWindowSizes[0]));
    ASSERT_TRUE(e2e::wait_for_script(*session, "task_flow_text.js", json::array({"整理第二份报告", kTaskList})) ==
                true);
  }
  // Whether the page still runs a script and answers within a few seconds.
  bool page_answers() {
    const auto asked = std::chrono::steady_clock::now();
    const auto answer = session->execute("return 42;", json::array());
    return answer && *answer == 42 && std::chrono::steady_clock::now() - asked < std::chrono::seconds(5);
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

// Each menu of the task list, reached with Tab and opened with Enter, opens with the focus on its
// first item within a second, and the page goes on answering; Escape gives the focus back.
TEST_F(MenusE2E, TheTaskListsMenusOpenFromTheKeyboardOnTheirFirstItem) {
  with_two_tasks();
  struct Case {
    const char* trigger;
    const char* first_item;
  };
  const Case cases[] = {
      {"li button[aria-label=更多操作]", "重命名"},
      {"button[aria-label='工作区 季度报告 更多操作']", "置顶"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trigger);
    ASSERT_TRUE(e2e::tab_to(*session, {c.trigger, "", kTaskList}));
    ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
    EXPECT_TRUE(e2e::focused(*session, "[role=menu] [role^=menuitem]:first-child", 1s));
    EXPECT_TRUE(e2e::tab_to(*session, {"[role^=menuitem]", c.first_item, kMenu}, false, 0));
    ASSERT_TRUE(page_answers()) << "the page stopped answering after the menu opened";
    ASSERT_TRUE(e2e::press_key(*session, e2e::kEscape));
    ASSERT_TRUE(gone(kMenu));
    EXPECT_TRUE(e2e::focused(*session, std::string(kTaskList) + " " + c.trigger));
  }
}

// 重命名 chosen with Enter opens the rename dialog, which stays open on its field for the new
// name; typed and saved with Enter, the name shows in the list.
TEST_F(MenusE2E, RenameChosenWithEnterOpensADialogThatStaysOpen) {
  with_two_tasks();
  struct Case {
    const char* trigger;
    const char* renamed;
  };
  const Case cases[] = {
      {"li button[aria-label=更多操作]", "年度总结"},
      {"button[aria-label='工作区 季度报告 更多操作']", "财务资料"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trigger);
    ASSERT_TRUE(e2e::tab_to(*session, {c.trigger, "", kTaskList}));
    ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
    // Down to 重命名 (the arrow key) where it is not the first item.
    ASSERT_TRUE(e2e::focused(*session, "[role^=menuitem]", 1s));
    for (int down = 0; down < 3 && !e2e::tab_to(*session, {"[role=menuitem]", "重命名", kMenu}, false, 0); ++down)
      ASSERT_TRUE(e2e::press_key(*session, kArrowDown));
    ASSERT_TRUE(e2e::tab_to(*session, {"[role=menuitem]", "重命名", kMenu}, false, 0));
    ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
    ASSERT_TRUE(e2e::focused(*session, "[data-testid=rename-input]"));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(e2e::focused(*session, "[data-testid=rename-input]", 0ms)) << "the dialog closed by itself";
    ASSERT_TRUE(e2e::press_chord(*session, kControl, "a"));
    ASSERT_TRUE(e2e::press_key(*session, c.renamed));
    ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
    ASSERT_TRUE(gone("[data-testid=rename-dialog]"));
    EXPECT_TRUE(e2e::wait_for_script(*session, "task_flow_text.js", json::array({c.renamed, kTaskList})) == true);
  }
}

// Every control the keyboard reaches shows the focus ring, also where the page moves the focus
// itself: the close button of a dialog opened from a menu, the composer's "+", a suggestion
// of the welcome page (whole, clear of the strip's arrow), 立即购买 after the payment dialog closed,
// and the code field 积分兑换 opens on. Each is kept as a picture.
TEST_F(MenusE2E, TheFocusRingShowsOnEachControlTheKeyboardReaches) {
  with_two_tasks();
  const auto ring = [this](const std::string& name, const std::string& css) {
    // The window is drawn a moment after the focus moved; the focus must stay where it went.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(e2e::focused(*session, css, 0ms)) << name;
    EXPECT_EQ(e2e::wait_for_script(*session, "person_ring.js", json::array(), 2s), true) << name;
    EXPECT_TRUE(session->screenshot(e2e::screenshot_dir() / ("focus-ring-" + name + ".png"))) << name;
  };

  // 删除 of a task's menu: the dialog opens on its close button.
  ASSERT_TRUE(e2e::tab_to(*session, {"li button[aria-label=更多操作]", "", kTaskList}));
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
  ASSERT_TRUE(e2e::focused(*session, "[role=menuitem]", 1s));
  ASSERT_TRUE(e2e::press_key(*session, kArrowDown));
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
  const std::string close = "[role=dialog] button[aria-label=关闭]";
  ASSERT_TRUE(e2e::focused(*session, close));
  ring("delete-dialog-close", close);
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEscape));
  ASSERT_TRUE(gone("[role=dialog], [role=alertdialog]"));

  // The welcome page's "+" and its suggestions, the last one that is reached before the arrow.
  const std::string plus = "button[aria-label=添加文件或选择专家]";
  ASSERT_TRUE(e2e::tab_to(*session, {plus}));
  ring("plus", plus);
  const std::string suggestion = "[role=group][aria-label=专家快捷提示词] button:nth-child(4)";
  ASSERT_TRUE(e2e::tab_to(*session, {suggestion}));
  ring("suggestion", suggestion);

  // 立即购买 on the pricing page, again once the payment dialog it opened is closed.
  ASSERT_TRUE(e2e::tab_to(*session, {"button[aria-label=打开用户菜单]"}));
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
  // The menu opens on its balance line; the arrow goes on to 获取更多积分.
  ASSERT_TRUE(e2e::press_key(*session, e2e::kArrowDown));
  ASSERT_TRUE(e2e::tab_to(*session, {"[role=menuitem]", "获取更多积分", kMenu}, false, 0));
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
  ASSERT_TRUE(e2e::tab_to(*session, {"button", "立即购买"}));
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
  ASSERT_TRUE(e2e::tab_to(*session, {"button[aria-label=关闭支付]"}));
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
  ASSERT_TRUE(gone("[role=dialog][aria-label=支付]"));
  ASSERT_TRUE(e2e::tab_to(*session, {"button", "立即购买"}, false, 0));
  ring("buy-after-payment", "button");

  // 积分兑换 opens on its code field.
  ASSERT_TRUE(e2e::tab_to(*session, {"button", "兑换积分"}));
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
  ASSERT_TRUE(e2e::focused(*session, "input[placeholder=请输入兑换码]"));
  EXPECT_TRUE(session->screenshot(e2e::screenshot_dir() / "focus-ring-redeem-field.png"));
}

}  // namespace
}  // namespace velquor::testing
