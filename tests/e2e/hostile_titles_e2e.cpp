// Direction controls and control characters in a task's title, in a command the agent ran and in
// a plan step, in the real window, live and read back from the engine's records after a restart:
// the task's row, the title bar, the rename field, the command's step and the plan's step show
// each as its escape, so every text reads in the order it was written. Screenshots:
// <build>/e2e-screenshots/hostile-titles/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTaskList = "nav[aria-label=任务侧边栏]";
const std::string kCommand = "echo 命令\u202etxt.exe\x1b\x07";
const std::string kStep = "核对\u202etxt.exe\x07步骤";
// The task's title as its first message gave it, and how the window shows it.
const std::string kTitle = "方向测试 报告\u202eexe.txt\x07";
const std::string kShownTitle = "方向测试 报告\\u202eexe.txt\\x07";

class HostileTitlesE2E : public e2e::AppE2E {
 protected:
  HostileTitlesE2E() : AppE2E("velquor-hostile-titles") {}

  void SetUp() override {
    const Json command = Json::array({"bash", "-lc", kCommand});
    const Json scenario = {
        {"turn",
         Json::array(
             {{{"event", {{"type", "task_started"}, {"model_context_window", 128000}}}},
              {{"event", {{"type", "plan_update"}, {"plan", {{{"step", kStep}, {"status", "in_progress"}}}}}}},
              {{"event",
                {{"type", "exec_command_begin"}, {"call_id", "call-1"}, {"command", command}, {"cwd", "$cwd"}}}},
              {{"event",
                {{"type", "exec_command_end"},
                 {"call_id", "call-1"},
                 {"command", command},
                 {"exit_code", 0},
                 {"stdout", "命令\n"},
                 {"stderr", ""},
                 {"aggregated_output", "命令\n"}}}},
              {{"event", {{"type", "agent_message"}, {"message", "核对完成"}}}},
              {{"event", {{"type", "task_complete"}, {"last_agent_message", "核对完成"}}}}})}};
    std::ofstream(dir / "scenario.json") << scenario.dump();
    ::setenv("MORVANTA_STANDIN_SCENARIO", (dir / "scenario.json").c_str(), 1);
    AppE2E::SetUp();
  }
  void TearDown() override {
    AppE2E::TearDown();
    ::unsetenv("MORVANTA_STANDIN_SCENARIO");
  }

  // The command's step and the plan's step; with `titled`, also the row, the title bar and the
  // rename field.
  void expect_escaped(const std::string& when, bool titled) {
    SCOPED_TRACE(when);
    ASSERT_TRUE(e2e::press(*session, {"button", "展开任务规划"}, 30s));
    const Json look = e2e::wait_for_script(*session, "hostile_titles_look.js", Json::array(), 40s);
    ASSERT_TRUE(look.is_object()) << "the task's command never showed";
    ASSERT_EQ(look["commands"].size(), 1u) << look;
    const std::string command = look["commands"][0];
    EXPECT_TRUE(command.starts_with("已执行命令 ") && command.ends_with("echo 命令\\u202etxt.exe\\x1b\\x07")) << look;
    EXPECT_EQ(look["plan"], Json::array({"核对\\u202etxt.exe\\x07步骤"})) << look;

    const fs::path folder = e2e::screenshot_dir() / "hostile-titles";
    fs::create_directories(folder);
    EXPECT_TRUE(session->screenshot(folder / (when + ".png")));
    if (!titled) return;
    EXPECT_EQ(look["row"], kShownTitle) << look;
    EXPECT_EQ(look["bar"], kShownTitle) << look;

    ASSERT_TRUE(e2e::point_at(*session, {"li button[aria-current=page]", "", kTaskList}));
    ASSERT_TRUE(e2e::press_to_open(*session, {"li button[aria-label=更多操作]", "", kTaskList}));
    ASSERT_TRUE(e2e::press(*session, {"[role=menuitem]", "重命名", "[role=menu]"}));
    EXPECT_EQ(wait_for("return document.querySelector('[data-testid=rename-input]')?.value ?? null;"), kShownTitle);
    EXPECT_TRUE(session->screenshot(folder / (when + "-rename.png")));
    ASSERT_TRUE(e2e::press(*session, {"button", "取消", "[data-testid=rename-dialog]"}));
  }
};

TEST_F(HostileTitlesE2E, TitlesCommandsAndPlanStepsShowDirectionControlsAsEscapes) {
  sign_in_stored();
  wait_for_engine();
  ASSERT_TRUE(e2e::resize_window(*session, e2e::kWindowSizes[0]));
  const std::string id = open_new_task_in(dir / "workspace");
  ASSERT_FALSE(id.empty());
  const Json sent = call("morvanta_send_message",
                         {{"sessionId", id}, {"parts", Json::array({{{"type", "text"}, {"text", kTitle}}})}});
  ASSERT_EQ(sent, (Json{{"ok", nullptr}}));
  ASSERT_NE(
      wait_for("return document.querySelector('[role=log]')?.textContent.includes('核对完成') ? true : null;", 40s),
      nullptr);
  ASSERT_NO_FATAL_FAILURE(expect_escaped("live", false));
  ASSERT_EQ(call("session_title_set_manual", {{"sessionId", id}, {"title", kTitle}}), (Json{{"ok", nullptr}}));

  // Read back from the engine's records and the title store.
  restart_program();
  wait_for_engine();
  ASSERT_TRUE(e2e::press(*session, {"button", kShownTitle, kTaskList}, 30s));
  ASSERT_NO_FATAL_FAILURE(expect_escaped("history", true));
}

}  // namespace
}  // namespace velquor::testing
