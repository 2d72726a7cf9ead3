// A task from the welcome page to its end, in the real window with the stand-in engine and
// service: a new task with typed text, a pasted image and a picked file is sent (the pasted
// image lies in the session's attachment folder and the engine receives both paths); a
// command approval is approved and its reply shown; a file change is declined; a question is
// answered; a running turn is stopped. Every step's screen is kept when the test fails. And an
// approval given after coming back to its task through the pending notice stands below the
// prompt it answers, live and after a restart. An answer given from the keyboard leaves the focus
// in the composer.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/build_paths.hpp"
#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"
#include "support/program.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kEditor = "[contenteditable=true]";

std::string script(const std::string& name) {
  std::ifstream in(fs::path(VELQUOR_SOURCE_DIR) / "tests/e2e" / name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TaskFlowE2E : public e2e::AppE2E {
 protected:
  TaskFlowE2E() : AppE2E("velquor-task-flow") { ::setenv("MORVANTA_STANDIN_TRACE", trace_path().c_str(), 1); }
  void SetUp() override {
    steps_dir = e2e::screenshot_dir() / "TaskFlowE2E";
    fs::remove_all(steps_dir);
    fs::create_directories(steps_dir);
    AppE2E::SetUp();
  }
  void TearDown() override {
    AppE2E::TearDown();
    ::unsetenv("MORVANTA_STANDIN_TRACE");
    // The step screens matter only for a failure.
    if (!HasFailure()) fs::remove_all(steps_dir);
  }

  fs::path trace_path() const { return dir / "engine-trace.jsonl"; }

  // Keeps the screen of a step, numbered in order.
  void step(const std::string& name) {
    const auto path = steps_dir / (std::to_string(++steps) + "-" + name + ".png");
    (void)session->screenshot(path);
  }

  // Runs `body` with `args` until it answers something other than null.
  json wait_for(const std::string& body, const json& args = json::array(),
                std::chrono::milliseconds limit = std::chrono::seconds(40)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto r = session->execute(body, args);
      if (r && !r->is_null()) return *r;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    return nullptr;
  }
  bool shows(const std::string& text, const std::string& within = "") {
    return wait_for(script("task_flow_text.js"), json::array({text, within.empty() ? json() : json(within)})) == true;
  }
  bool press(const std::string& name, const std::string& within = "") {
    return wait_for(script("task_flow_press.js"), json::array({name, within.empty() ? json() : json(within)})) == true;
  }
  bool type(const std::string& text) { return wait_for(script("task_flow_type.js"), json::array({text})) == true; }
  bool send(const std::string& text) { return type(text) && press("发送"); }

  // Picks `path` in the program's file dialog.
  void pick_in_file_dialog(const fs::path& path) { ASSERT_TRUE(e2e::pick_in_file_dialog("选择文件", path)); }

  // The parameters of every turn the engine received, in order; only those of the task's
  // conversation when it is known (title generation runs turns of its own).
  std::vector<json> turns_received(const std::string& conversation = "") {
    std::vector<json> out;
    std::istringstream lines(read_file(trace_path()));
    std::string line;
    while (std::getline(lines, line)) {
      const json record = json::parse(line, nullptr, false);
      if (!record.is_object() || record.value("method", "") != "sendUserTurn" || !record["params"].is_object())
        continue;
      if (!conversation.empty() && record["params"].value("conversationId", "") != conversation) continue;
      out.push_back(record["params"]);
    }
    return out;
  }
  // Whether the engine received `count` turns of `conversation` within a few seconds.
  bool engine_received(const std::string& conversation, std::size_t count) {
    for (int i = 0; i < 100; ++i) {
      if (turns_received(conversation).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  fs::path steps_dir;
  int steps = 0;
};

TEST_F(TaskFlowE2E, ANewTaskWithAttachmentsThroughApprovalsAQuestionAndAStop) {
  sign_in_stored();
  ASSERT_TRUE(shows("邀请好友即送价值 49 元涡轮加速包，双方同享！"));
  step("welcome");

  // A new task: typed text, a pasted image and a picked file.
  const fs::path report = dir / "quarter report.txt";
  std::ofstream(report) << "Q3 numbers\n";
  ASSERT_TRUE(type("清理构建目录 [[approve-exec medium]]"));
  ASSERT_EQ(wait_for(script("task_flow_paste.js")), true);
  // The staged image shows as its thumbnail.
  ASSERT_EQ(wait_for("return document.querySelector('img[src^=\"data:image/png\"]') ? true : null;"), true);
  // The "+" opens the menu of files and experts.
  ASSERT_TRUE(e2e::press_to_open(*session, {"button", "添加文件或选择专家"}, "[role=menu]"));
  ASSERT_TRUE(e2e::press(*session, {"[role=menuitem]", "添加文件"}));
  pick_in_file_dialog(report);
  ASSERT_TRUE(shows("quarter report"));
  step("composed");
  ASSERT_TRUE(press("发送"));

  // The command approval: shown quoted, approved, its reply shown.
  ASSERT_TRUE(shows("$ bash -lc 'rm -rf build'", "[role=group][aria-label=需要你的确认]"));
  step("command-approval");
  const auto turns = turns_received();
  const auto task = std::find_if(turns.begin(), turns.end(),
                                 [](const json& t) { return t.dump().find("approve-exec") != std::string::npos; });
  ASSERT_NE(task, turns.end());
  const std::string conversation = task->value("conversationId", "");
  const std::string first = task->dump();
  std::smatch pasted;
  ASSERT_TRUE(std::regex_search(first, pasted, std::regex(R"re("(/[^"]*/\.velquor/attachments/[^"]*\.png)")re")))
      << first;
  EXPECT_TRUE(fs::is_regular_file(pasted[1].str())) << pasted[1].str();
  EXPECT_NE(first.find("quarter report.txt"), std::string::npos) << first;
  ASSERT_TRUE(press("开始执行", "[role=group][aria-label=需要你的确认]"));
  ASSERT_TRUE(shows("The build folder is clean."));
  ASSERT_TRUE(shows("已确认执行，将继续后续步骤"));
  step("command-approved");

  // A file change, declined.
  ASSERT_TRUE(send("写笔记 [[approve-patch notes.md]]"));
  ASSERT_TRUE(press("暂不执行", "[role=group][aria-label=需要你的确认][data-status=pending]"));
  ASSERT_TRUE(shows("Patch was denied"));
  ASSERT_TRUE(shows("已跳过此步骤，Velquor将调整方案继续执行"));
  step("patch-denied");

  // A question, answered.
  ASSERT_TRUE(send("选格式 [[ask]]"));
  ASSERT_TRUE(shows("选哪种格式？", "[role=group][aria-label=问卷]"));
  step("question");
  ASSERT_TRUE(wait_for("const b = Array.from(document.querySelectorAll('[aria-label=问卷] button'))"
                       ".find((x) => x.textContent.includes('HTML')); if (!b) return null; b.click(); return true;") ==
              true);
  ASSERT_TRUE(press("继续", "[role=group][aria-label=问卷]"));
  ASSERT_TRUE(press("提交", "[role=group][aria-label=问卷]"));
  ASSERT_TRUE(shows("Answers:"));
  ASSERT_TRUE(shows("\"选哪种格式？\"=\"HTML\""));
  step("question-answered");

  // A running turn, stopped.
  ASSERT_TRUE(send("慢慢来 [[slow 60]]"));
  // Stopped once the engine runs it, as a person stops a reply under way.
  ASSERT_TRUE(engine_received(conversation, 4));
  ASSERT_TRUE(press("停止生成"));
  ASSERT_TRUE(shows("Velquor的回复已被你终止"));
  step("stopped");
  EXPECT_EQ(turns_received(conversation).size(), 4u);
}

// A task's second turn waits for an approval while the person starts a new task; the pending
// notice's "去查看" brings them back and they press "开始执行". The decided card stands below the
// prompt it answers, not inside the first turn's answer above it; after a restart the history
// shows the same order.
TEST_F(TaskFlowE2E, AnApprovalGivenThroughThePendingNoticeStaysBelowItsPrompt) {
  sign_in_stored();
  wait_for_engine();
  const std::string prompt = "清理构建目录 [[approve-exec medium]]";
  ASSERT_TRUE(send("先看看构建目录"));
  ASSERT_TRUE(shows("Echo: 先看看构建目录"));
  ASSERT_TRUE(send(prompt));
  ASSERT_TRUE(shows("$ bash -lc 'rm -rf build'", "[role=group][aria-label=需要你的确认]"));
  const auto turns = turns_received();
  ASSERT_FALSE(turns.empty());
  const std::string conversation = turns.back().value("conversationId", "");

  // A new task meanwhile; the notice points back to the waiting one.
  if (wait_for("return document.querySelector('button[aria-label=展开侧边栏]') ? true : null;", json::array(), 2s) ==
      true) {
    ASSERT_TRUE(e2e::press(*session, {"button[aria-label=展开侧边栏]"}));
  }
  ASSERT_TRUE(e2e::press(*session, {"button", "新建任务"}));
  ASSERT_TRUE(shows("有任务正在等待你的确认"));
  step("pending-notice");
  ASSERT_TRUE(e2e::press(*session, {"button", "去查看待确认任务"}));
  ASSERT_TRUE(e2e::press(*session, {"button", "开始执行", "[role=group][aria-label=需要你的确认]"}));
  ASSERT_TRUE(shows("The build folder is clean."));

  const auto expect_card_below_prompt = [&](const std::string& when) {
    const json order = wait_for(script("task_flow_order.js"), json::array({prompt}));
    ASSERT_TRUE(order.is_object()) << when;
    EXPECT_TRUE(order["below"].get<bool>()) << when << ": " << order;
    EXPECT_GT(order["cardTop"].get<int>(), order["promptTop"].get<int>()) << when << ": " << order;
    (void)session->screenshot(e2e::screenshot_dir() / ("approval-order-" + when + ".png"));
  };
  expect_card_below_prompt("live");

  restart_program();
  wait_for_engine();
  Program link({"velquor://session/" + conversation});
  EXPECT_EQ(link.wait_exit(std::chrono::seconds(20)), std::optional<int>(0));
  ASSERT_TRUE(shows("The build folder is clean."));
  expect_card_below_prompt("restarted");
}

// An approval given with Enter on 开始执行, and a questionnaire submitted with Enter on 提交,
// leave the focus in the composer, where the person types on. Enter on the questionnaire's 继续
// takes the focus to the next question's choices, from which Tab reaches 提交.
TEST_F(TaskFlowE2E, AnsweringAWaitingCardLeavesTheFocusInTheComposer) {
  sign_in_stored();
  wait_for_engine();
  ASSERT_TRUE(e2e::resize_window(*session, e2e::kWindowSizes[0]));
  // The first prompt is sent from the welcome page, the second in the task it made.
  struct Case {
    const char* prompt;
    e2e::Target answer;
    bool questionnaire;  // 继续 first, then 提交
  };
  const Case cases[] = {
      {"清理构建目录 [[approve-exec medium]]", {"button", "开始执行", "[role=group][aria-label=需要你的确认]"}, false},
      {"选格式 [[ask]]", {"button", "继续", "[role=group][aria-label=问卷]"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    ASSERT_TRUE(type_prompt(c.prompt));
    ASSERT_TRUE(e2e::focused(*session, kEditor));
    ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
    ASSERT_TRUE(e2e::wait_for_script(*session, "task_flow_text.js", json::array({c.answer.text, c.answer.within})) ==
                true);
    ASSERT_TRUE(e2e::tab_to(*session, c.answer, true));
    ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
    if (c.questionnaire) {
      ASSERT_TRUE(e2e::focused(*session, "[role=group][aria-labelledby] [role=checkbox]"));
      ASSERT_TRUE(e2e::tab_to(*session, {"button", "提交", "[role=group][aria-label=问卷]"}));
      ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
    }
    EXPECT_TRUE(e2e::focused(*session, kEditor, 3s)) << "the focus fell out of the composer's reach";
  }
}

}  // namespace
}  // namespace velquor::testing
