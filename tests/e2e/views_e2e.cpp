// Every main view in the real window at both window sizes, as a person sees it: each view is
// kept as a screenshot in <build>/e2e-screenshots/views/<view>-<size>.png, and what a person
// would notice is checked: headings on a line their size needs, a session title with room, code
// at the code size, the switch drawn when on, the order table at least 800 px wide with every
// order number whole and scrolling sideways in a narrower card, the pending notice at the title
// bar's right on the home page as in a task, pictures shown
// or a neat stand-in, a new offer card brought into view while the reader had scrolled up, and
// no right sidebar opening by itself in a window narrower than its collapse width.
#include <gtest/gtest.h>

#include <filesystem>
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

class ViewsE2E : public e2e::AppE2E, public ::testing::WithParamInterface<e2e::WindowSize> {
 protected:
  ViewsE2E() : AppE2E("velquor-views") {}

  std::string size_name() const { return std::to_string(GetParam().width) + "x" + std::to_string(GetParam().height); }

  // Keeps the window as it is now as views/<view>-<size>.png.
  void shot(const std::string& view) {
    const auto folder = e2e::screenshot_dir() / "views";
    std::filesystem::create_directories(folder);
    // Let fades and the highlighter settle.
    std::this_thread::sleep_for(600ms);
    auto saved = session->screenshot(folder / (view + "-" + size_name() + ".png"));
    EXPECT_TRUE(saved) << view << ": " << (saved ? "" : saved.error());
  }
  Json look(const std::string& what, std::chrono::milliseconds limit = 30s) {
    return e2e::wait_for_script(*session, "views_look.js", Json::array({what}), limit);
  }
  void press(const std::string& css, const std::string& text = "", const std::string& within = "") {
    ASSERT_TRUE(e2e::press(*session, Target{css, text, within}, 20s));
  }
  bool shows(const std::string& text) {
    return e2e::wait_for_script(*session, "task_flow_text.js", Json::array({text, nullptr})) == true;
  }
  // Headings sit on a line at least as tall as their letters need.
  void expect_headings_have_room(const std::string& view) {
    const Json headings = look("headings");
    ASSERT_TRUE(headings.is_array()) << view;
    for (const auto& h : headings) {
      EXPECT_GE(h["lineHeight"].get<double>(), 1.2 * h["fontSize"].get<double>()) << view << ": " << h;
    }
  }
  void expect_pictures_shown(const std::string& view, int at_least) {
    const Json pictures = look("pictures");
    ASSERT_TRUE(pictures.is_object()) << view;
    int loaded = 0;
    for (const auto& p : pictures["images"]) {
      EXPECT_TRUE(p["loaded"].get<bool>()) << view << ": a broken picture " << p;
      loaded += p["loaded"].get<bool>();
    }
    EXPECT_GE(loaded, at_least) << view << ": " << pictures;
    EXPECT_EQ(pictures["standIns"], Json::array()) << view;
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
  // Types into the composer and sends as the user does.
  void send(const std::string& text) {
    ASSERT_EQ(e2e::wait_for_script(*session, "task_flow_type.js", Json::array({text})), true);
    press("button", "发送");
  }
  bool narrow() const { return GetParam().width < 950; }
  // The task sidebar, opened first when a send has folded it away.
  void show_tasks() {
    if (wait_for("return document.querySelector('button[aria-label=展开侧边栏]') ? true : null;", 1s) == true)
      press("button[aria-label=展开侧边栏]");
    ASSERT_EQ(wait_for("return document.querySelector('nav[aria-label=任务侧边栏]') ? true : null;"), true);
  }
  // Signed in, the window at the size under test: it takes its main size first, and only then
  // is it sized for the test (a size given earlier would be undone).
  void sign_in_at_size() {
    sign_in_stored();
    // The engine starts again for the signed-in account; a send before that is refused.
    wait_for_engine();
    EXPECT_EQ(e2e::wait_for_geometry("1200x720"), "1200x720");
    ASSERT_TRUE(e2e::resize_window(*session, GetParam()));
  }
};

TEST_P(ViewsE2E, SignInNoticesWelcomeSettingsAndPricing) {
  ASSERT_TRUE(wait_for_test_id("sign-in-page"));
  // The sign-in window has one size of its own.
  shot("sign-in");
  expect_headings_have_room("sign-in");

  sign_in_stored(e2e::kPhone, /*credit_upgrade_confirmed=*/false);
  // The signed-in window takes its main size first; only then is it sized for the test.
  EXPECT_EQ(e2e::wait_for_geometry("1200x720"), "1200x720");
  ASSERT_TRUE(e2e::resize_window(*session, GetParam()));

  // The credit notice shows its drawing beside the text.
  ASSERT_TRUE(e2e::opened_inside_window(*session, "[role=dialog]"));
  expect_pictures_shown("credit-notice", 1);
  shot("credit-notice");
  press("button", "我已知晓");
  // The notice stays until the service has the confirmation.
  ASSERT_EQ(wait_for("return document.querySelector('[role=dialog]') ? null : true;"), true);

  ASSERT_TRUE(shows("邀请好友即送"));
  expect_headings_have_room("welcome");
  shot("welcome");

  ASSERT_TRUE(e2e::press_to_open(*session, {"button", "打开用户菜单"}, "[role=menu]"));
  press("[role=menuitem]", "设置");
  ASSERT_TRUE(shows("退出登录"));
  const std::pair<const char*, const char*> sections[] = {
      {"账号", "settings-account"},    {"积分", "settings-points"},      {"账单", "settings-billing"},
      {"通用", "settings-general"},    {"联系我们", "settings-contact"}, {"系统", "settings-system"},
      {"授权", "settings-permission"},
  };
  for (const auto& [label, view] : sections) {
    press("nav[aria-label=设置] button", label);
    ASSERT_EQ(wait_for("return document.querySelector('nav[aria-label=设置] button[aria-current=page]')"
                       "?.textContent.trim() === " +
                       Json(label).dump() + " ? true : null;"),
              true)
        << label;
    shot(view);
  }
  expect_headings_have_room("settings");
  // The switch that is on is drawn in the brand colour.
  EXPECT_EQ(look("switch"), "rgb(18, 165, 148)");
  // A new account has used nothing: the usage bar is an empty light track.
  const Json usage = look("usage");
  EXPECT_EQ(usage["value"], 0);
  EXPECT_EQ(usage["track"], "rgb(232, 232, 236)");
  // The QR pictures of the contact cards come from the static host.
  expect_pictures_shown("settings-contact", 2);

  press("nav[aria-label=设置] button", "积分");
  press("button", "获取更多积分");
  ASSERT_TRUE(shows("选择你的万事加速计划"));
  ASSERT_TRUE(shows("立即购买"));
  expect_headings_have_room("pricing");
  shot("pricing");
  press("button", "立即购买");
  ASSERT_TRUE(e2e::opened_inside_window(*session, "[role=dialog]"));
  ASSERT_TRUE(shows("选择支付方式"));
  shot("payment");
  press("button[aria-label=关闭支付]");
}

TEST_P(ViewsE2E, TheOrderTableFitsItsCardAndShowsTheOrderNumberWholeAtTheMainSize) {
  sign_in_at_size();
  // One paid order, so that the table has a row.
  ASSERT_TRUE(e2e::press_to_open(*session, {"button", "打开用户菜单"}, "[role=menu]"));
  press("[role=menuitem]", "获取更多积分");
  press("button", "立即购买");
  ASSERT_TRUE(shows("选择支付方式"));
  // The dialog asks the service for the order while it shows.
  Json list;
  for (int i = 0; i < 100 && !(list.is_array() && !list.empty()); ++i) {
    if (i > 0) std::this_thread::sleep_for(200ms);
    list = Json::parse(service.request("GET", "/__control/orders").body, nullptr, false);
  }
  ASSERT_TRUE(list.is_array() && !list.empty()) << list;
  const std::string order = list.back()["order_no"];
  ASSERT_EQ(service.request("POST", "/pay/checkout/" + order + "/confirm").status, 200);
  ASSERT_TRUE(shows("购买成功"));
  press("button", "完成");
  press("button", "返回");

  ASSERT_TRUE(e2e::press_to_open(*session, {"button", "打开用户菜单"}, "[role=menu]"));
  press("[role=menuitem]", "设置");
  press("nav[aria-label=设置] button", "账单");
  const Json billing = look("billing");
  ASSERT_TRUE(billing.is_object());
  // The table fits its card at the program's own size, every column whole; in a smaller window
  // the order number gives way first (the status stays in view) and the card may scroll sideways.
  EXPECT_GE(billing["scrolls"].get<double>(), billing["table"].get<double>() - 0.5) << billing;
  ASSERT_EQ(billing["numbers"].size(), 1u) << billing;
  EXPECT_EQ(billing["numbers"][0]["text"], order) << billing;
  if (!narrow()) {
    EXPECT_EQ(billing["numbers"][0]["whole"], true) << "the order number is cut short: " << billing;
  }
  shot("settings-billing-order");
  if (billing["scrolls"].get<double>() > billing["card"].get<double>() + 1) {
    // A person scrolls the card sideways with the wheel to read the last columns; its right
    // edge fades until then.
    EXPECT_EQ(billing["lastColumnSeen"], false) << billing;
    EXPECT_EQ(billing["fades"], Json::array({"right"})) << billing;
    const auto ids = visible_windows("Velquor");
    ASSERT_EQ(ids.size(), 1u);
    const Json at = wait_for(
        "const r = document.querySelector('table[aria-label=账单]').parentElement.getBoundingClientRect();"
        "return [Math.round(r.left + r.width / 2), Math.round(r.top + 20)];");
    ASSERT_TRUE(at.is_array());
    ASSERT_TRUE(run_command({"xdotool", "mousemove", "--window", ids[0], std::to_string(at[0].get<int>()),
                             std::to_string(at[1].get<int>())},
                            10s));
    ASSERT_TRUE(run_command({"xdotool", "click", "--repeat", "15", "--delay", "30", "7"}, 10s));
    Json moved;
    for (int i = 0; i < 30; ++i) {
      moved = look("billing");
      if (moved.is_object() && moved["lastColumnSeen"] == true) break;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(moved["lastColumnSeen"], true) << "the card did not scroll sideways: " << moved;
    EXPECT_EQ(moved["fades"], Json::array({"left"})) << moved;
    shot("settings-billing-order-scrolled");
  } else {
    EXPECT_EQ(billing["fades"], Json::array()) << "a card that holds the whole table fades: " << billing;
  }
}

// A long task title is cut short at half of the room its bar has beside the actions, with the
// whole title in its tooltip, and on the home page the pending notice sits at the bar's right,
// as it does in a task.
TEST_P(ViewsE2E, ALongTitleIsCutAtHalfItsBarAndThePendingNoticeSitsInTheBar) {
  sign_in_at_size();
  send("[[markdown]] 整理一季度报告");
  ASSERT_TRUE(wait_for(e2e::page_script("conversation_reply.js"), 30s).is_object());
  // The task gets the longest title a rename keeps, with the task list beside it and, where
  // there is room for it, the right sidebar too.
  const std::string title = "2026年第一季度新能源汽车市场销售数据分析与预测报告汇总表";
  show_tasks();
  const std::string tasks = "nav[aria-label=任务侧边栏]";
  ASSERT_TRUE(e2e::press_to_open(*session, {"button", "更多操作", tasks + " li:has(> button[aria-current=page])"},
                                 "[role=menu]"));
  press("[role=menuitem]", "重命名", "[role=menu]");
  ASSERT_EQ(e2e::wait_for_script(*session, "task_list_act.js", Json::array({"rename-type", title}), 10s), true);
  press("button", "保存", "[role=dialog]");
  if (!narrow()) press("button[aria-label=展开右侧边栏]");
  ASSERT_EQ(wait_for("return document.querySelector('[data-testid=session-title-bar] h1')?.textContent === " +
                     Json(title).dump() + " ? true : null;"),
            true);
  std::this_thread::sleep_for(500ms);
  const Json shown = look("title");
  EXPECT_TRUE(shown["cut"].get<bool>()) << shown;
  EXPECT_EQ(shown["tooltip"], title) << shown;
  // The bar is the room beside the actions: half of it is a real share of the row, not of a
  // bar squeezed by its neighbours.
  EXPECT_LE(shown["width"].get<double>(), shown["room"].get<double>() / 2 + 1) << shown;
  EXPECT_GE(shown["width"].get<double>(), shown["room"].get<double>() / 2 - 1) << shown;
  shot("title-bar");

  open_task("[[approve-exec high]] 清理旧文件");
  ASSERT_TRUE(shows("开始执行"));
  show_tasks();
  press("button", "新建任务");
  ASSERT_TRUE(shows("邀请好友即送"));
  const Json notice = look("notice");
  ASSERT_TRUE(notice.is_object());
  const double top = notice["notice"]["top"], bottom = notice["notice"]["bottom"];
  // Inside the 48 px bar at its right end, clear of the window's top edge, centred as beside a
  // task's title.
  EXPECT_GE(top, 4) << notice;
  EXPECT_NEAR((top + bottom) / 2, 24, 3) << notice;
  EXPECT_LE(notice["notice"]["right"].get<double>(), notice["window"].get<double>() - 8) << notice;
  EXPECT_GE(notice["notice"]["right"].get<double>(), notice["window"].get<double>() - 20)
      << "not at the right" << notice;
  shot("welcome-pending-notice");
}

TEST_P(ViewsE2E, ConversationRequestsPreviewsExpertsAndTaskMenu) {
  sign_in_at_size();

  send("[[markdown]] 整理文件");
  ASSERT_TRUE(wait_for(e2e::page_script("conversation_reply.js"), 30s).is_object());
  EXPECT_EQ(look("code"), 12) << "code blocks in replies are 12 px";
  ASSERT_EQ(wait_for("return document.querySelector('[data-testid=session-title-bar] h1')?.textContent === '整理文件'"
                     " ? true : null;"),
            true);
  const Json title = look("title");
  EXPECT_FALSE(title["cut"].get<bool>()) << title;
  expect_headings_have_room("conversation");
  shot("conversation");

  // An output file opens in the right sidebar by itself where there is room for it; in the
  // narrow window the sidebar stays closed until the user opens it.
  // Sending from the welcome page folded the task sidebar away.
  press("button[aria-label=展开侧边栏]");
  press("button", "新建任务");
  send("[[artifact 报告.md]] 写一份报告");
  // The reply's card, not the prompt that names the file.
  ASSERT_EQ(wait_for("return document.querySelector('button[aria-label=\"预览 报告.md\"]') ? true : null;", 30s), true);
  ASSERT_EQ(wait_for("return document.querySelector('[data-progress]') ? null : true;"), true);
  if (narrow()) {
    EXPECT_EQ(look("sidebar")["collapsed"], true);
    press("button[aria-label=展开右侧边栏]");
  }
  ASSERT_EQ(wait_for("return document.querySelector('[role=tab]') ? true : null;"), true);
  shot("sidebar-preview");

  // Going to another task and back: the task's previews come back in the sidebar only where
  // there is room for it; the conversation keeps its width.
  const std::string tasks = "nav[aria-label=任务侧边栏]";
  show_tasks();
  press("button", "整理文件", tasks);
  ASSERT_EQ(wait_for("return document.querySelector('[role=tab]') ? null : true;"), true);
  EXPECT_EQ(look("sidebar")["collapsed"], true);
  press("button", "写一份报告", tasks);
  ASSERT_TRUE(shows("报告.md"));
  std::this_thread::sleep_for(500ms);
  const Json sidebar = look("sidebar");
  EXPECT_EQ(sidebar["collapsed"], narrow()) << sidebar;
  EXPECT_GE(sidebar["column"].get<double>(), 480) << sidebar;

  open_task("[[approve-exec high]] 清理旧文件");
  ASSERT_TRUE(shows("开始执行"));
  shot("approval");

  open_task("[[ask]] 帮我订一张车票");
  ASSERT_TRUE(look("card").is_object());
  shot("questionnaire");

  show_tasks();
  press("button[title=专家]");
  ASSERT_EQ(wait_for("return document.querySelector('button[title=专家][aria-pressed=true]') ? true : null;"), true);
  shot("experts");

  show_tasks();
  press("button", "整理文件", tasks);
  ASSERT_TRUE(e2e::press_to_open(*session, {"button", "更多操作", tasks + " li:has(> button[aria-current=page])"},
                                 "[role=menu]"));
  shot("task-menu");
}

TEST_P(ViewsE2E, AnOfferArrivingWhileTheReaderScrolledUpIsBroughtIntoView) {
  sign_in_at_size();
  send("[[markdown]] 整理一月的文件");
  ASSERT_TRUE(shows("整理结果"));
  ASSERT_EQ(wait_for("return document.querySelector('[data-progress]') ? null : true;"), true);
  send("[[markdown]] 整理二月的文件");
  ASSERT_EQ(wait_for("return document.querySelectorAll('[data-markdown] h2').length >= 2 && "
                     "!document.querySelector('[data-progress]') ? true : null;"),
            true);

  send("[[expert-offer-late ppt-designer]] 做一份汇报");
  // While the agent works, the reader scrolls back up with the mouse wheel.
  const auto ids = visible_windows("Velquor");
  ASSERT_EQ(ids.size(), 1u);
  const Json list = wait_for(
      "const r = document.querySelector('[role=log]').getBoundingClientRect();"
      "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
  ASSERT_TRUE(list.is_array());
  ASSERT_TRUE(run_command({"xdotool", "mousemove", "--window", ids[0], std::to_string(list[0].get<int>()),
                           std::to_string(list[1].get<int>())},
                          10s));
  ASSERT_TRUE(run_command({"xdotool", "click", "--repeat", "15", "--delay", "30", "4"}, 10s));
  EXPECT_EQ(wait_for("const l = document.querySelector('[role=log]');"
                     "return l.scrollHeight - l.clientHeight - l.scrollTop > 100 ? true : null;",
                     3s),
            true)
      << "the wheel moved the list away from its end";

  const Json offer = wait_for(e2e::page_script("experts_offer.js"), 30s);
  ASSERT_TRUE(offer.is_object()) << "no offer showed";
  // The whole card comes into the list's view.
  Json seen;
  for (int i = 0; i < 50; ++i) {
    seen = look("card");
    if (seen.is_object() && seen["card"]["top"] >= seen["list"]["top"] &&
        seen["card"]["bottom"] <= seen["list"]["bottom"])
      break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(seen.is_object());
  EXPECT_GE(seen["card"]["top"].get<double>(), seen["list"]["top"].get<double>()) << seen;
  EXPECT_LE(seen["card"]["bottom"].get<double>(), seen["list"]["bottom"].get<double>()) << seen;
  shot("expert-offer");

  // With both sidebars open the column is at its narrowest: the position marks of the user
  // messages keep clear of the right-aligned bubbles (the window is wide enough for marks only
  // at the main size).
  if (narrow()) return;
  show_tasks();
  press("button[aria-label=展开右侧边栏]");
  const Json rail = look("rail");
  ASSERT_TRUE(rail.is_object()) << "no position marks with both sidebars open";
  ASSERT_FALSE(rail["bubbles"].empty()) << rail;
  for (const auto& bubble : rail["bubbles"]) {
    EXPECT_LE(bubble["right"].get<double>(), rail["rail"]["left"].get<double>())
        << "a mark lies over a bubble: " << rail;
  }
  shot("position-marks");
}

INSTANTIATE_TEST_SUITE_P(BothSizes, ViewsE2E, ::testing::ValuesIn(e2e::kWindowSizes), e2e::window_size_name);

}  // namespace
}  // namespace velquor::testing
