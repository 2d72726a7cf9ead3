// Tasks in workspace folders in the real window with the stand-ins: tasks grouped by their
// folders, a generated title, a rename that later prompts keep, a deleted task, a folder
// gone from disk, and a workspace deletion interrupted by quitting that resumes at the next
// start and removes exactly that workspace's tasks.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "standin_service/service_process.hpp"
#include "support/build_paths.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"
#include "support/program.hpp"
#include "support/recorded_tasks.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string task_list_script(const std::string& name) {
  std::ifstream in(fs::path(VELQUOR_SOURCE_DIR) / "tests/e2e" / name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TaskListE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VELQUOR_DEPLOYMENT", service.write_deployment(dir.path()).c_str(), 1);
    // Deleting a conversation takes a while, so a quit can interrupt a workspace deletion.
    std::ofstream(dir / "scenario.json") << R"({"methods": {"deleteConversation": {"delay_ms": 2500}}})";
    ::setenv("MORVANTA_STANDIN_SCENARIO", (dir / "scenario.json").c_str(), 1);
    ::setenv("MORVANTA_STANDIN_TRACE", trace_path().c_str(), 1);
    auto started = WebDriver::start("/usr/bin/WebKitWebDriver", dir / "driver.log");
    ASSERT_TRUE(started) << started.error();
    driver = std::move(*started);
    start_program();
  }
  void TearDown() override {
    e2e::clear_screenshot_source();
    session.reset();
    driver.reset();
    ::unsetenv("VELQUOR_DEPLOYMENT");
    ::unsetenv("MORVANTA_STANDIN_SCENARIO");
    ::unsetenv("MORVANTA_STANDIN_TRACE");
  }
  // Every line the stand-in engine reads.
  fs::path trace_path() const { return dir / "engine-trace.jsonl"; }
  std::uintmax_t trace_size() const {
    std::error_code ec;
    const auto size = fs::file_size(trace_path(), ec);
    return ec ? 0 : size;
  }
  std::string methods_since(std::uintmax_t from) const {
    std::ifstream in(trace_path());
    in.seekg(static_cast<std::streamoff>(from));
    std::string out;
    for (std::string line; std::getline(in, line);) {
      const json request = json::parse(line, nullptr, false);
      if (!request.is_object()) continue;
      const json params = request.value("params", json::object());
      out += " " + request.value("method", std::string("?")) +
             (params.contains("cursor") && !params["cursor"].is_null() ? "+" : "");
    }
    return out;
  }
  // How often the engine was asked for the task list since `from` (a listing's first page has no cursor).
  int listings_since(std::uintmax_t from) const {
    std::ifstream in(trace_path());
    in.seekg(static_cast<std::streamoff>(from));
    int listings = 0;
    for (std::string line; std::getline(in, line);) {
      const json request = json::parse(line, nullptr, false);
      if (!request.is_object() || request.value("method", "") != "listConversations") continue;
      const json params = request.value("params", json::object());
      if (!params.contains("cursor") || params["cursor"].is_null()) ++listings;
    }
    return listings;
  }
  void start_program() {
    e2e::clear_screenshot_source();
    session.reset();
    auto opened = driver->new_session(program_path());
    ASSERT_TRUE(opened) << opened.error();
    session = std::move(*opened);
    e2e::set_screenshot_source([s = session.get()](const fs::path& p) { return bool(s->screenshot(p)); });
  }
  void restart_program() {
    session.reset();
    ASSERT_TRUE(wait_for_no_visible_window("Velquor"));
    start_program();
  }
  json wait_for(const std::string& body, const json& args = json::array(),
                std::chrono::milliseconds limit = std::chrono::seconds(40)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto r = session->execute(body, args);
      if (r && !r->is_null() && *r != false) return *r;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    return nullptr;
  }
  // Calls a command from the page: {ok} or {error}.
  json call(const std::string& name, const json& args = json::object()) {
    auto r = session->execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.__VELQUOR_BRIDGE__.invoke(arguments[0], arguments[1]).then((v) => done({ok: v}), (e) => done({error: "
        "String(e)}));",
        json::array({name, args}));
    return r ? *r : json{{"error", r.error()}};
  }
  // Chooses `item` in the more-actions menu of the task titled `title` as a person does: the
  // task is selected, which leaves the pointer on its row and shows the row's button.
  void choose_in_row_menu(const std::string& title, const std::string& item) {
    const std::string row = "nav[aria-label=任务侧边栏] li:has(> button[aria-current=page])";
    ASSERT_TRUE(e2e::press(*session, {"button", title, "nav[aria-label=任务侧边栏]"}));
    ASSERT_TRUE(e2e::press_to_open(*session, {"button", "更多操作", row}, "[role=menu]"));
    ASSERT_TRUE(e2e::press(*session, {"[role=menuitem]", item, "[role=menu]"}));
  }
  // Chooses `item` in the more-actions menu of the workspace group `group`.
  void choose_in_group_menu(const std::string& group, const std::string& item) {
    ASSERT_TRUE(e2e::press_to_open(*session, {"button", "工作区 " + group + " 更多操作"}, "[role=menu]"));
    ASSERT_TRUE(e2e::press(*session, {"[role=menuitem]", item, "[role=menu]"}));
  }
  void act(const json& args) {
    const json done = wait_for(task_list_script("task_list_act.js"), args, std::chrono::seconds(10));
    ASSERT_EQ(done, true) << args;
  }
  json list() {
    auto r = session->execute(task_list_script("task_list_state.js"));
    return r ? *r : json();
  }
  // The tasks of the named group, once it shows `count` of them (one of them `title`).
  json group_tasks(const std::string& name, std::size_t count, const std::string& title = "") {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& g : list().value("groups", json::array())) {
        const json& tasks = g["tasks"];
        const bool has = title.empty() || std::find(tasks.begin(), tasks.end(), title) != tasks.end();
        if (g["name"] == name && tasks.size() == count && has) return tasks;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    return list();
  }
  std::set<std::string> listed_sessions() {
    std::set<std::string> ids;
    const json listed = call("morvanta_list_sessions").value("ok", json());
    const json items = listed.is_array() ? listed : listed.value("items", json::array());
    for (const auto& item : items) ids.insert(item.value("conversationId", ""));
    return ids;
  }

  void sign_in() {
    ASSERT_TRUE(wait_for("return document.querySelector('[data-testid=sign-in-page]') ? true : null;").is_boolean());
    act_click("input[aria-label='同意服务条款和隐私政策']");
    ASSERT_EQ(*session->execute(task_list_script("sign_in_type.js"), json::array({"手机号", "13900139000"})), true);
    ASSERT_EQ(wait_for("const b = document.querySelector('[id^=aliyun-captcha-button-]');"
                       "return b && b.dataset.captchaState === 'ready' && !b.disabled ? true : null;"),
              true);
    act_click("[id^=aliyun-captcha-button-]");
    auto frame = session->find("[data-testid=captcha-frame-host] iframe");
    ASSERT_TRUE(frame) << frame.error();
    ASSERT_TRUE(session->switch_to_frame(*frame));
    act_click("[data-testid=captcha-solve]");
    ASSERT_TRUE(session->switch_to_parent_frame());
    ASSERT_TRUE(wait_for("const b = document.querySelector('[id^=aliyun-captcha-button-]');"
                         "return b && b.textContent.startsWith('重新发送') ? true : null;")
                    .is_boolean());
    auto otp = service.request("GET", "/__control/otp?mobile_phone=13900139000");
    ASSERT_EQ(otp.status, 200);
    ASSERT_EQ(
        *session->execute(task_list_script("sign_in_type.js"), json::array({"验证码", json::parse(otp.body)["otp"]})),
        true);
    act_click("button[type=submit]");
    ASSERT_TRUE(wait_for_main_view());
    ASSERT_TRUE(e2e::acknowledge_credit_notice(*session));
    // A new account meets the expert introduction once the catalogue is in; a person closes it.
    ASSERT_TRUE(e2e::press(*session, {"button", "关闭专家介绍"}, std::chrono::seconds(60)));
  }
  bool wait_for_main_view() {
    if (!wait_for("return document.querySelector('nav[aria-label=\"任务侧边栏\"]') ? true : null;").is_boolean())
      return false;
    // The page starts the engine after signing in.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      const json health = call("morvanta_health");
      if (health.contains("ok") && health["ok"].value("healthy", false)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  }
  void act_click(const std::string& css) {
    std::expected<std::string, std::string> element = std::unexpected("not searched");
    for (int i = 0; i < 100 && !element; ++i) {
      element = session->find(css);
      if (!element) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(element) << css << ": " << element.error();
    ASSERT_TRUE(session->click(*element)) << css;
  }
  std::string new_task(const fs::path& folder, const std::string& prompt) {
    const json created = call("morvanta_new_session", {{"directory", folder.string()}});
    if (!created.contains("ok") || !created["ok"].is_object()) {
      ADD_FAILURE() << created;
      return {};
    }
    const std::string id = created["ok"].value("conversationId", "");
    const json sent = call("morvanta_send_message",
                           {{"sessionId", id}, {"parts", json::array({{{"type", "text"}, {"text", prompt}}})}});
    EXPECT_TRUE(sent.contains("ok")) << sent;
    return id;
  }

  TempDir dir{"velquor-task-list"};
  StandinService service;
  std::unique_ptr<WebDriver> driver;
  std::unique_ptr<WebDriverSession> session;
};

TEST_F(TaskListE2E, TasksAreGroupedTitledRenamedDeletedAndAWorkspaceDeletionResumesAfterRestart) {
  sign_in();
  const fs::path reports = dir / "季度报告", travel = dir / "travel";
  fs::create_directories(reports);
  fs::create_directories(travel);
  const std::string r1 = new_task(reports, "整理第一季度销售数据");
  const std::string r2 = new_task(reports, "起草年度预算说明");
  const std::string t1 = new_task(travel, "Plan the spring trip");
  const std::string t2 = new_task(travel, "Book the hotel rooms");

  // A title for the first task, made by a side conversation of the engine.
  const json recorded = call("session_title_record_prompt", {{"sessionId", r1}, {"text", "整理第一季度销售数据"}});
  ASSERT_EQ(recorded["ok"].value("shouldGenerate", false), true) << recorded;
  ASSERT_TRUE(call("morvanta_generate_session_title", {{"sessionId", r1},
                                                       {"promptTexts", recorded["ok"]["promptTextsForTitle"]},
                                                       {"promptTextCount", recorded["ok"]["promptTextCount"]},
                                                       {"generationSeq", recorded["ok"]["generationSeq"]}})
                  .contains("ok"));

  // The next start lists the tasks by their folders, with the generated title.
  restart_program();
  ASSERT_TRUE(wait_for_main_view());
  EXPECT_TRUE(group_tasks("季度报告", 2, "整理第一季度销售数据").is_array()) << list();
  ASSERT_TRUE(group_tasks("travel", 2).is_array()) << list();

  // A rename is kept, also when the task's later prompts would make a new title.
  choose_in_row_menu("Plan the spring trip", "重命名");
  act(json::array({"rename-type", "旅行计划"}));
  ASSERT_TRUE(e2e::press(*session, {"button", "保存", "[role=dialog]"}));
  ASSERT_TRUE(group_tasks("travel", 2, "旅行计划").is_array()) << list();
  for (int i = 0; i < 4; ++i) call("session_title_record_prompt", {{"sessionId", t1}, {"text", "more"}});
  const json titles = call("session_title_list");
  EXPECT_EQ(titles["ok"]["sessions"][t1]["title"], "旅行计划") << titles;
  EXPECT_EQ(titles["ok"]["sessions"][t1]["source"], "manual");

  // One task is deleted from its row.
  choose_in_row_menu("Book the hotel rooms", "删除");
  ASSERT_TRUE(e2e::press(*session, {"button", "删除", "[role=dialog]"}));
  ASSERT_TRUE(group_tasks("travel", 1).is_array()) << list();
  EXPECT_FALSE(listed_sessions().contains(t2));

  // A folder gone from disk shows its status, and new tasks there are refused.
  fs::rename(travel, dir / "travel-moved");
  act(json::array({"focus-group", "travel"}));
  const json gone = wait_for(
      "const s = document.querySelector('section[aria-label=\"travel\"]');"
      "return s && s.textContent.includes('该项目文件夹已被删除或移动') ? "
      "s.querySelector('button[aria-label^=\"在工作区\"]').getAttribute('aria-label') : null;");
  EXPECT_EQ(gone, "在工作区 travel 新建任务，该项目文件夹已被删除或移动") << list();
  fs::rename(dir / "travel-moved", travel);

  // The workspace deletion is interrupted by quitting; the next start finishes it.
  choose_in_group_menu("季度报告", "删除");
  ASSERT_TRUE(e2e::press(*session, {"button", "确认", "[role=dialog]"}));
  ASSERT_TRUE(
      wait_for("return document.querySelector('section[aria-label=\"季度报告\"]') ? null : true;").is_boolean());
  restart_program();
  ASSERT_TRUE(wait_for_main_view());
  EXPECT_TRUE(wait_for("return document.querySelector('section[aria-label=\"季度报告\"]') ? null : true;").is_boolean())
      << "the workspace stays hidden while its deletion resumes";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::set<std::string> remaining = listed_sessions();
  while ((remaining.contains(r1) || remaining.contains(r2)) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    remaining = listed_sessions();
  }
  EXPECT_FALSE(remaining.contains(r1));
  EXPECT_FALSE(remaining.contains(r2));
  EXPECT_TRUE(remaining.contains(t1)) << "only that workspace's tasks are removed";
  EXPECT_EQ(
      wait_for("const v = localStorage.getItem('velquor.workspace-deletions.v1'); return v === '[]' ? true : null;"),
      true);
  EXPECT_TRUE(fs::is_directory(reports)) << "the workspace folder itself stays";
}

// With 2,000 tasks in the engine's records, a new task's row shows as soon as its first
// message is sent, and the list puts only the rows near its viewport in the page. The whole
// list is read again once the engine has recorded the new task, and not for a later message.
TEST_F(TaskListE2E, ANewTaskAmongTwoThousandShowsItsRowAtOnce) {
  // The engine's records of 2,000 earlier tasks, in one workspace folder.
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const fs::path rollouts = fs::path(home) / ".velquor" / ".morvanta" / "sessions" / "2026" / "01" / "05";
  const fs::path many = dir / "many";
  fs::create_directories(rollouts);
  fs::create_directories(many);
  for (int i = 0; i < 2000; ++i) {
    const std::string id = fmt::format("0f0f0f0f-0000-4000-8000-{:012}", i);
    const std::string at = fmt::format("2026-01-05T{:02}:{:02}:{:02}.000Z", i / 3600, i / 60 % 60, i % 60);
    write_recorded_task(rollouts, id, at, many, fmt::format("旧任务 {}", i));
  }
  sign_in();
  const std::string rows = "return document.querySelectorAll('nav[aria-label=任务侧边栏] li').length;";
  ASSERT_TRUE(wait_for("return document.querySelector('section[aria-label=\"many\"] li') ? true : null;", json::array(),
                       std::chrono::seconds(90))
                  .is_boolean())
      << list();
  const json drawn = session->execute(rows).value_or(json());
  ASSERT_TRUE(drawn.is_number());
  EXPECT_LT(drawn.get<int>(), 200) << "only the rows near the viewport are in the page";

  ASSERT_TRUE(e2e::press(*session, {"button", "新建任务", "nav[aria-label=任务侧边栏]"}));
  ASSERT_EQ(wait_for(task_list_script("task_flow_type.js"), json::array({"写一份周报"})), true);
  const auto sent = std::chrono::steady_clock::now();
  const std::uintmax_t traced_from_send = trace_size();
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  // The send folds the task list away (the person opens it again) or leaves it open; either way
  // the new task's row shows, selected and in view.
  const std::string row_shown =
      "const b = document.querySelector('nav[aria-label=任务侧边栏] li > button[aria-current=page]');"
      "const r = b && b.getBoundingClientRect();"
      "const f = document.querySelector('[data-testid=task-sidebar-frame]');"
      "const open = f && f.getBoundingClientRect().right >= (r ? r.right : Infinity);"
      "if (r && open && r.width > 0 && r.top >= 0 && r.bottom <= innerHeight) return 'row:' + b.textContent.trim();";
  json seen = wait_for(row_shown + "return document.querySelector('button[aria-label=展开侧边栏]') ? 'folded' : null;",
                       json::array(), std::chrono::seconds(30));
  if (seen == "folded") {
    ASSERT_TRUE(e2e::press(*session, {"button", "展开侧边栏"}));
    seen = wait_for(row_shown + "return null;", json::array(), std::chrono::seconds(30));
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  ASSERT_TRUE(seen.is_string() && seen.get<std::string>().starts_with("row:")) << seen << list();
  EXPECT_LT(waited, std::chrono::seconds(5)) << "the new task's row came " << waited.count() << " ms after the send";
  // Once the fold has settled, the list opened again shows the row for the picture.
  if (wait_for("return document.querySelector('button[aria-label=展开侧边栏]') ? true : null;", json::array(),
               std::chrono::seconds(2)) == true) {
    ASSERT_TRUE(e2e::press(*session, {"button", "展开侧边栏"}));
    ASSERT_TRUE(wait_for(row_shown + "return null;").is_string());
  }
  fs::create_directories(e2e::screenshot_dir());
  ASSERT_TRUE(session->screenshot(e2e::screenshot_dir() / "task-list-2000-new-task.png"));
  const json after = session->execute(rows).value_or(json());
  ASSERT_TRUE(after.is_number());
  EXPECT_LT(after.get<int>(), 200);

  // The reply ends the turn. The engine had not listed the new task, so the list is read once
  // more, and the row stays where it is, selected.
  const std::string replies =
      "const log = document.querySelector('[role=log]');"
      "return log && log.textContent.split('Echo:').length > arguments[0] && "
      "!document.querySelector('button[aria-label=停止生成]') ? true : null;";
  ASSERT_EQ(wait_for(replies, json::array({1}), std::chrono::seconds(60)), true);
  const auto listed_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (listings_since(traced_from_send) == 0 && std::chrono::steady_clock::now() < listed_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(listings_since(traced_from_send), 1);
  const json kept = wait_for(row_shown + "return null;");
  EXPECT_TRUE(kept.is_string() && kept.get<std::string>().starts_with("row:")) << kept << list();

  // A second message in that task moves nothing and has nothing listed again: the page knows
  // what changed. (The absence is read a while after the turn ended.)
  ASSERT_EQ(wait_for(task_list_script("task_flow_type.js"), json::array({"再补充一下"})), true);
  const std::uintmax_t traced_from_second = trace_size();
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_EQ(wait_for(replies, json::array({2}), std::chrono::seconds(60)), true);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_EQ(listings_since(traced_from_second), 0)
      << "a message in a listed task had the whole list read again" << methods_since(traced_from_send);
  // (Its title may have come meanwhile.)
  const json still = wait_for(row_shown + "return null;");
  EXPECT_TRUE(still.is_string() && still.get<std::string>().starts_with("row:")) << still << list();
}

}  // namespace
}  // namespace velquor::testing
