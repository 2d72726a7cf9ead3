// A dead or hung engine in the real window with the stand-in engine: an engine that dies in the
// middle of a turn ends the turn (the composer sends again, the error slot says the local
// service is disconnected, nothing shows progress) and a later send starts the engine again and
// sends the prompt and its image in the same task; a stop the hung engine never confirms ends
// the turn with the busy words, and the next prompt is answered by an engine started again.
// After the engine died in one task, another task opens with its history, its composer and a
// red line saying what the next send does, and a prompt sent there is answered; an approval that
// task was waiting on shows what it asked and that it can no longer be answered. A reply cut
// off by a program killed mid-turn shows as interrupted after the next start. A new task whose
// first send met a full disk stays in the list with its prompt, also across a restart, and its
// next send once the space is free is answered in that task; deleted from its row instead, it
// leaves the list for good; a second send on the full disk says the disk is full. A task whose
// turn still runs opened again never reads as interrupted; a first send right after the
// engine died keeps the chosen folder; a program killed right after a new task's first send
// leaves no blank task named by an id fragment.
// The person types, pastes and presses what they see.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/engine_failures_fixture.hpp"

namespace velquor::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(EngineFailuresE2E, AnEngineThatDiesMidTurnEndsTheTurnAndALaterSendKeepsWhatWasComposed) {
  ASSERT_TRUE(type_prompt("写一份总结 [[crash]]"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  const Json ended = composer({{"send", true}, {"stop", false}, {"alert", kDisconnected}, {"progress", false}}, 15s);
  ASSERT_TRUE(ended.is_object()) << "the turn did not end with the disconnected words: "
                                 << e2e::wait_for_script(*session, "engine_failures_composer.js",
                                                         Json::array({Json::object()}));

  // A send after the engine went away starts the engine again and sends what was composed,
  // the pasted image with it, in the same task.
  ASSERT_TRUE(type_prompt("再试一次"));
  ASSERT_EQ(e2e::wait_for_script(*session, "task_flow_paste.js", Json::array()), true);
  ASSERT_TRUE(composer({{"image", true}, {"sendEnabled", true}}).is_object());
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  const Json replied = e2e::wait_for_script(*session, "main_view_state.js",
                                            Json::array({{{"shows", "Echo: 再试一次"}, {"stop", false}}}), 30s);
  EXPECT_TRUE(replied.is_object()) << "the send after the engine went away got no reply: "
                                   << e2e::wait_for_script(*session, "main_view_state.js", Json::array());
  EXPECT_TRUE(
      e2e::wait_for_script(*session, "main_view_state.js", Json::array({{{"shows", "写一份总结"}}}), 5s).is_object())
      << "the reply did not land in the same task";
  EXPECT_TRUE(composer({{"sendEnabled", false}}, 5s).is_object()) << "the composer kept what was sent";
}

TEST_F(EngineFailuresE2E, AfterTheEngineDiedInOneTaskAnotherOpensWithItsHistoryAndSendsAgain) {
  ASSERT_TRUE(type_prompt("第一个任务"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_TRUE(e2e::wait_for_script(*session, "main_view_state.js",
                                   Json::array({{{"shows", "Echo: 第一个任务"}, {"stop", false}}}), 30s)
                  .is_object());

  // The engine dies in a second task.
  ASSERT_TRUE(open_task_list());
  ASSERT_TRUE(e2e::press(*session, {"button", "新建任务"}));
  ASSERT_TRUE(type_prompt("写一份总结 [[crash]]"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_TRUE(composer({{"send", true}, {"alert", kDisconnected}, {"progress", false}}, 15s).is_object());

  // The first task opens with its history and its composer, and the red line says what the
  // next send does.
  ASSERT_TRUE(open_task_list());
  ASSERT_TRUE(e2e::press(*session, {"button", "第一个任务", "nav[aria-label=任务侧边栏]"}));
  const Json opened = e2e::wait_for_script(
      *session, "main_view_state.js", Json::array({{{"shows", "Echo: 第一个任务"}, {"alert", kDisconnected}}}), 15s);
  (void)session->screenshot(e2e::screenshot_dir() / "engine-failures-first-task-after-crash.png");
  ASSERT_TRUE(opened.is_object()) << "the first task did not open with its reply: "
                                  << e2e::wait_for_script(*session, "main_view_state.js", Json::array());
  ASSERT_TRUE(composer({{"send", true}}, 5s).is_object()) << "the first task shows no composer";

  // A prompt sent there starts the engine again and gets its reply in the same task.
  ASSERT_TRUE(type_prompt("还在吗"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  const Json replied =
      e2e::wait_for_script(*session, "main_view_state.js",
                           Json::array({{{"shows", "Echo: 还在吗"}, {"alert", nullptr}, {"stop", false}}}), 30s);
  EXPECT_TRUE(replied.is_object()) << "the send in the first task got no reply: "
                                   << e2e::wait_for_script(*session, "main_view_state.js", Json::array());
  EXPECT_TRUE(e2e::wait_for_script(*session, "main_view_state.js", Json::array({{{"shows", "Echo: 第一个任务"}}}), 5s)
                  .is_object())
      << "the reply did not land in the first task";
}

TEST_F(EngineFailuresE2E, AnApprovalWaitingWhenTheEngineDiedInAnotherTaskShowsAsEndedAndItsTaskSendsAgain) {
  ASSERT_TRUE(type_prompt("清理构建目录 [[approve-exec medium]]"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_EQ(wait_for("const c = document.querySelector('[role=group][aria-label=需要你的确认][data-status=pending]');"
                     "return c && c.innerText.includes(\"rm -rf build\") ? true : null;"),
            true);

  // The engine dies in a second task while the first one waits for the answer.
  ASSERT_TRUE(open_task_list());
  ASSERT_TRUE(e2e::press(*session, {"button", "新建任务"}));
  ASSERT_TRUE(type_prompt("写一份总结 [[crash]]"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_TRUE(composer({{"send", true}, {"alert", kDisconnected}, {"progress", false}}, 15s).is_object());

  // Back in the first task: what the engine asked, no way to answer it, and why; under it how
  // the turn ended; the composer, and the red line saying what the next send does.
  ASSERT_TRUE(open_task("清理构建目录"));
  const std::string card =
      "const c = document.querySelector('[role=group][aria-label=需要你的确认]');"
      "if (!c || !c.innerText.includes('rm -rf build')) return null;"
      "const n = document.querySelector('[data-testid=error-notice]');"
      "const seen = {status: c.dataset.status, text: c.innerText, buttons: c.querySelectorAll('button').length,"
      "              below: !!n && !!(c.compareDocumentPosition(n) & Node.DOCUMENT_POSITION_FOLLOWING),"
      "              notice: n ? n.innerText : null};";
  // The card is read once the person sees it ended with its words and the notice under it: a
  // row far from the view is not drawn (its text reads empty) until the opened task has scrolled
  // to its end, which a busy machine takes a while to do. As it is then, when that never comes.
  Json ended = wait_for(card +
                            "return seen.status === 'expired' && seen.text.includes('本地服务已停止') && "
                            "seen.notice ? seen : null;",
                        30s);
  if (!ended.is_object()) ended = wait_for(card + "return seen;", 5s);
  (void)session->screenshot(e2e::screenshot_dir() / "engine-failures-approval-after-crash.png");
  ASSERT_TRUE(ended.is_object()) << "the first task shows no approval card: "
                                 << e2e::wait_for_script(*session, "main_view_state.js", Json::array());
  EXPECT_EQ(ended["status"], "expired") << ended;
  const std::string text = ended["text"].get<std::string>();
  EXPECT_NE(text.find("$ bash -lc 'rm -rf build'"), std::string::npos) << text;
  EXPECT_NE(text.find("本地服务已停止，此请求已失效"), std::string::npos) << text;
  EXPECT_EQ(ended["buttons"], 0) << "the ended request can still be answered: " << ended;
  EXPECT_EQ(ended["below"], true) << ended;
  EXPECT_NE(ended["notice"].dump().find(kInterrupted), std::string::npos) << ended;
  ASSERT_TRUE(composer({{"send", true}, {"alert", kDisconnected}}, 5s).is_object())
      << "the first task shows no composer: "
      << e2e::wait_for_script(*session, "engine_failures_composer.js", Json::array({Json::object()}));

  // A prompt sent there starts the engine again and gets its reply in the same task; the red
  // line goes (the notice of the cut-off turn, an alert too, stays in the history).
  ASSERT_TRUE(type_prompt("还在吗"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  const Json replied = e2e::wait_for_script(*session, "main_view_state.js",
                                            Json::array({{{"shows", "Echo: 还在吗"}, {"stop", false}}}), 30s);
  EXPECT_TRUE(replied.is_object()) << "the send in the first task got no reply: "
                                   << e2e::wait_for_script(*session, "main_view_state.js", Json::array());
  EXPECT_EQ(wait_for(std::string("return Array.from(document.querySelectorAll('main [role=alert]'))"
                                 "  .some((a) => a.innerText.includes('") +
                         kDisconnected + "')) ? null : true;",
                     5s),
            true)
      << "the red line stayed after the reply";
  EXPECT_TRUE(
      e2e::wait_for_script(*session, "main_view_state.js", Json::array({{{"shows", "清理构建目录"}}}), 5s).is_object())
      << "the reply did not land in the first task";
}

TEST_F(EngineFailuresE2E, AReplyCutOffByAKilledProgramShowsAsInterruptedAfterTheNextStart) {
  ASSERT_TRUE(type_prompt("慢慢写一份报告 [[slow 60]]"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_TRUE(composer({{"stop", true}, {"progress", true}}).is_object());
  std::this_thread::sleep_for(1s);  // the reply streams for a while
  const int program = program_pid();
  ASSERT_GT(program, 0) << "the program's process was not found";
  ASSERT_EQ(::kill(program, SIGKILL), 0);

  restart_program();
  wait_for_engine();
  // The task as the list names it.
  ASSERT_TRUE(open_task_list());
  const Json title = wait_for(
      "const b = document.querySelector('nav[aria-label=\"任务侧边栏\"] li > button');"
      "return b ? b.textContent.trim() : null;");
  ASSERT_TRUE(title.is_string());
  ASSERT_TRUE(e2e::press(*session, {"button", title.get<std::string>(), "nav[aria-label=任务侧边栏]"}));
  // The prompt (the list's title leaves out the marker), and under it the notice of a turn
  // that was cut off.
  const Json interrupted = wait_for(std::string("const n = document.querySelector('[data-testid=error-notice]');") +
                                        "return n && n.innerText.includes('" + kInterrupted + "') ? true : null;",
                                    20s);
  (void)session->screenshot(e2e::screenshot_dir() / "engine-failures-interrupted-after-restart.png");
  ASSERT_EQ(interrupted, true) << "the cut-off turn does not show as interrupted: "
                               << e2e::wait_for_script(*session, "main_view_state.js", Json::array());
  EXPECT_TRUE(
      e2e::wait_for_script(*session, "main_view_state.js", Json::array({{{"shows", "慢慢写一份报告 [[slow 60]]"}}}), 5s)
          .is_object())
      << "the prompt is not shown";
  EXPECT_TRUE(composer({{"progress", false}}, 5s).is_object()) << "the cut-off turn still shows progress";

  // The next send works.
  ASSERT_TRUE(type_prompt("重新写一份"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  EXPECT_TRUE(e2e::wait_for_script(*session, "main_view_state.js",
                                   Json::array({{{"shows", "Echo: 重新写一份"}, {"stop", false}}}), 30s)
                  .is_object())
      << e2e::wait_for_script(*session, "main_view_state.js", Json::array());
}

TEST_F(EngineFailuresE2E, ANewTaskWhoseFirstSendMetAFullDiskIsAnsweredInThatTaskOnceTheSpaceIsFree) {
  fill_disk();
  ASSERT_TRUE(type_prompt("写一份周报"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  const Json refused = composer({{"alert", kDiskFull}, {"prompt", "写一份周报"}, {"send", true}}, 20s);
  (void)session->screenshot(e2e::screenshot_dir() / "engine-failures-disk-full.png");
  ASSERT_TRUE(refused.is_object()) << "the send on a full disk did not keep the prompt under the disk-full words: "
                                   << e2e::wait_for_script(*session, "engine_failures_composer.js",
                                                           Json::array({Json::object()}));
  // The empty task stays in the list after the list was read again.
  ASSERT_TRUE(open_task_list());
  std::this_thread::sleep_for(2s);
  const Json listed = task_titles("新任务");
  ASSERT_TRUE(listed.is_array()) << "the task left the list";

  // The same prompt sent again while the disk is still full: the disk is still what is told.
  ASSERT_TRUE(session->execute(e2e::page_script("engine_failures_watch.js")));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  const Json again = composer({{"alert", kDiskFull}, {"alertReplaced", true}, {"prompt", "写一份周报"}}, 20s);
  ASSERT_TRUE(again.is_object()) << "the second send on a full disk does not say the disk is full: "
                                 << e2e::wait_for_script(*session, "engine_failures_composer.js",
                                                         Json::array({Json::object()}));

  // Space is freed: the next send in the same task is answered there.
  free_disk();
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  const Json replied =
      e2e::wait_for_script(*session, "main_view_state.js",
                           Json::array({{{"shows", "Echo: 写一份周报"}, {"alert", nullptr}, {"stop", false}}}), 30s);
  (void)session->screenshot(e2e::screenshot_dir() / "engine-failures-disk-freed-reply.png");
  ASSERT_TRUE(replied.is_object()) << "the send after the space was freed got no reply: "
                                   << e2e::wait_for_script(*session, "main_view_state.js", Json::array());
  EXPECT_TRUE(task_titles("写一份周报", static_cast<int>(listed.size()), 20s).is_array())
      << "the reply did not land in the same task";
  EXPECT_TRUE(composer({{"sendEnabled", false}}, 5s).is_object()) << "the composer kept what was sent";
}

TEST_F(EngineFailuresE2E, APromptTypedIntoATaskOnAFullDiskIsThereAfterARestart) {
  const Json listed = restart_after_a_first_send_on_a_full_disk("整理本月发票");
  ASSERT_TRUE(listed.is_array()) << "the task is not in the list after the restart";
  ASSERT_TRUE(e2e::press(*session, {"button", "新任务", "nav[aria-label=任务侧边栏]"}));
  const Json kept = composer({{"prompt", "整理本月发票"}, {"send", true}}, 15s);
  (void)session->screenshot(e2e::screenshot_dir() / "engine-failures-disk-full-after-restart.png");
  ASSERT_TRUE(kept.is_object()) << "the typed prompt is not in the task's composer after the restart: "
                                << e2e::wait_for_script(*session, "engine_failures_composer.js",
                                                        Json::array({Json::object()}));

  // With the space free again, the prompt is sent from there and answered in that task.
  free_disk();
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  EXPECT_TRUE(
      e2e::wait_for_script(*session, "main_view_state.js",
                           Json::array({{{"shows", "Echo: 整理本月发票"}, {"alert", nullptr}, {"stop", false}}}), 30s)
          .is_object())
      << e2e::wait_for_script(*session, "main_view_state.js", Json::array());
  EXPECT_TRUE(task_titles("整理本月发票", static_cast<int>(listed.size()), 20s).is_array())
      << "the reply did not land in the same task";
}

TEST_F(EngineFailuresE2E, ATaskWhoseFirstSendMetAFullDiskIsDeletedFromItsRowAndStaysGone) {
  // After a restart the engine knows nothing of the conversation it never recorded.
  ASSERT_TRUE(restart_after_a_first_send_on_a_full_disk("整理本月发票").is_array())
      << "the task is not in the list after the restart";

  const std::string row = "nav[aria-label=任务侧边栏] li:has(> button[aria-current=page])";
  ASSERT_TRUE(e2e::press(*session, {"button", "新任务", "nav[aria-label=任务侧边栏]"}));
  ASSERT_TRUE(e2e::press_to_open(*session, {"button", "更多操作", row}, "[role=menu]"));
  ASSERT_TRUE(e2e::press(*session, {"[role=menuitem]", "删除", "[role=menu]"}));
  ASSERT_TRUE(e2e::press(*session, {"button", "删除", "[role=dialog]"}));
  const std::string gone =
      "const titles = Array.from(document.querySelectorAll("
      "  'nav[aria-label=\"任务侧边栏\"] li > button')).map((b) => b.textContent.trim());"
      "return titles.includes('新任务') ? null : {titles, refused: document.body.textContent.includes('删除失败')};";
  const Json deleted = wait_for(gone, 15s);
  (void)session->screenshot(e2e::screenshot_dir() / "engine-failures-unrecorded-task-deleted.png");
  ASSERT_TRUE(deleted.is_object()) << "the task the engine never recorded could not be deleted";
  EXPECT_EQ(deleted["refused"], false);

  // It does not come back with the next start.
  free_disk();
  restart_program();
  wait_for_engine();
  ASSERT_TRUE(open_task_list());
  EXPECT_TRUE(task_titles("新任务", -1, 5s).is_null()) << "the deleted task came back after a restart";
}

// A task whose turn still runs, opened again from the list after another task: nothing says
// its reply was cut off, while it runs and after it ends (the engine never died); an approval it
// waits on shows with one progress indicator.
TEST_F(EngineFailuresE2E, ARunningTaskOpenedAgainNeverReadsAsInterrupted) {
  ASSERT_TRUE(type_prompt("第一个任务"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_TRUE(e2e::wait_for_script(*session, "main_view_state.js",
                                   Json::array({{{"shows", "Echo: 第一个任务"}, {"stop", false}}}), 30s)
                  .is_object());
  const std::string interrupted =
      std::string("return document.body.innerText.includes('") + kInterrupted + "') ? true : null;";
  // The progress indicators shown in the conversation.
  const std::string progress =
      "return Array.from(document.querySelectorAll('[role=log] [data-progress]'))"
      "  .filter((e) => e.getClientRects().length > 0).length;";

  struct Case {
    const char* prompt;
    const char* words;  // as the list's title shows them
    bool approval;
  };
  for (const Case& c : {Case{"慢慢写一份报告 [[slow 20]]", "慢慢写一份报告", false},
                        Case{"清理构建目录 [[approve-exec medium]]", "清理构建目录", true}}) {
    SCOPED_TRACE(c.prompt);
    ASSERT_TRUE(open_task_list());
    ASSERT_TRUE(e2e::press(*session, {"button", "新建任务"}));
    ASSERT_TRUE(type_prompt(c.prompt));
    ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
    if (c.approval) {
      ASSERT_EQ(wait_for("return document.querySelector('[role=group][aria-label=需要你的确认][data-status=pending]')"
                         "  ? true : null;"),
                true);
    } else {
      ASSERT_TRUE(composer({{"stop", true}}).is_object());
    }

    // Another task, then back to the running one.
    ASSERT_TRUE(open_task("第一个任务"));
    ASSERT_TRUE(
        e2e::wait_for_script(*session, "main_view_state.js", Json::array({{{"shows", "Echo: 第一个任务"}}}), 15s)
            .is_object());
    ASSERT_TRUE(open_task(c.words));
    ASSERT_TRUE(
        e2e::wait_for_script(*session, "main_view_state.js", Json::array({{{"shows", c.prompt}, {"stop", true}}}), 15s)
            .is_object())
        << "the running task does not show its turn under way: "
        << e2e::wait_for_script(*session, "main_view_state.js", Json::array());
    if (c.approval) {
      ASSERT_EQ(wait_for("return document.querySelector('[role=group][aria-label=需要你的确认][data-status=pending]')"
                         "  ? true : null;",
                         15s),
                true)
          << "the waiting approval is not shown";
      EXPECT_EQ(wait_for(progress, 5s), 1) << "not one progress indicator while the approval waits";
    }
    (void)session->screenshot(e2e::screenshot_dir() / (std::string("engine-failures-running-task-reopened-") +
                                                       (c.approval ? "approval" : "slow") + ".png"));
    EXPECT_TRUE(wait_for(interrupted, 1s).is_null()) << "the running turn reads as interrupted";

    // The turn ends as it should: still nothing says it was cut off.
    if (c.approval) {
      ASSERT_TRUE(e2e::press(*session, {"button", "开始执行", "[role=group][aria-label=需要你的确认]"}));
    }
    ASSERT_TRUE(composer({{"stop", false}, {"send", true}, {"progress", false}}, 40s).is_object())
        << "the turn did not end";
    if (c.approval) {
      EXPECT_TRUE(e2e::wait_for_script(*session, "main_view_state.js",
                                       Json::array({{{"shows", "The build folder is clean."}}}), 10s)
                      .is_object());
    }
    EXPECT_TRUE(wait_for(interrupted, 1s).is_null()) << "the ended turn reads as interrupted";
  }
}

// A new task's first send right after the engine died starts it again and keeps what was chosen
// for the task: its folder, where the reply's file lands.
TEST_F(EngineFailuresE2E, AFirstSendAfterTheEngineDiedKeepsTheChosenFolder) {
  ASSERT_TRUE(type_prompt("写一份总结 [[crash]]"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_TRUE(composer({{"send", true}, {"alert", kDisconnected}, {"progress", false}}, 15s).is_object());

  const std::filesystem::path folder = dir / "folder-b";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(open_task_list());
  ASSERT_TRUE(e2e::press(*session, {"button", "新建任务"}));
  ASSERT_TRUE(e2e::press(*session, {"button", "选择工作区"}));
  ASSERT_TRUE(e2e::pick_in_file_dialog("选择工作区", folder));
  ASSERT_EQ(wait_for("return document.body.innerText.includes('我们可以在 folder-b 中做些什么？') ? true : null;", 10s),
            true);
  ASSERT_TRUE(type_prompt("写一份报告 [[artifact report.md]]"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_TRUE(composer({{"stop", false}, {"send", true}, {"alert", nullptr}}, 30s).is_object())
      << "the first send after the engine died was not answered: "
      << e2e::wait_for_script(*session, "engine_failures_composer.js", Json::array({Json::object()}));
  // The task's own folder is made inside the chosen one.
  const auto landed_in_folder = [&] {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.path().filename() == "report.md") return true;
    }
    return false;
  };
  bool landed = false;
  for (int i = 0; i < 100 && !landed; ++i) {
    landed = landed_in_folder();
    if (!landed) std::this_thread::sleep_for(100ms);
  }
  (void)session->screenshot(e2e::screenshot_dir() / "engine-failures-first-send-after-crash-in-folder.png");
  EXPECT_TRUE(landed) << "the reply's file is not in the chosen folder";
}

// The program killed right after a new task's first send: after the next start the task either
// is not listed, or opens with its prompt and a composer; no row is named by an id fragment.
TEST_F(EngineFailuresE2E, AProgramKilledRightAfterANewTasksFirstSendLeavesNoBlankTask) {
  for (const auto delay : {150ms, 350ms}) {
    SCOPED_TRACE(std::to_string(delay.count()) + " ms");
    const std::string prompt = "整理发票 " + std::to_string(delay.count());
    ASSERT_TRUE(open_task_list());
    ASSERT_TRUE(e2e::press(*session, {"button", "新建任务"}));
    ASSERT_TRUE(type_prompt(prompt));
    ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
    std::this_thread::sleep_for(delay);  // the fault lands at this moment, whatever the send reached
    const int program = program_pid();
    ASSERT_GT(program, 0) << "the program's process was not found";
    ASSERT_EQ(::kill(program, SIGKILL), 0);
    restart_program();
    wait_for_engine();
    ASSERT_TRUE(open_task_list());

    // The list once it has been read after the start: it shows every task the engine lists.
    const Json engine_listing = call("morvanta_list_sessions");
    ASSERT_TRUE(engine_listing.contains("ok")) << engine_listing;
    const Json& answer = engine_listing["ok"];
    std::size_t engine_tasks = answer.is_array() ? answer.size() : 0;
    for (const char* key : {"items", "conversations", "results"}) {
      if (answer.is_object() && answer.contains(key) && answer[key].is_array()) {
        engine_tasks = answer[key].size();
        break;
      }
    }
    const Json listed = wait_for(
        "const titles = Array.from(document.querySelectorAll('nav[aria-label=\"任务侧边栏\"] li > button'))"
        "  .map((b) => b.textContent.trim());"
        "return titles.length === " +
            std::to_string(engine_tasks) + " ? titles : null;",
        30s);
    ASSERT_TRUE(listed.is_array()) << "the task list does not show the " << engine_tasks
                                   << " tasks the engine lists: " << engine_listing;
    const Json state = e2e::wait_for_script(*session, "main_view_state.js", Json::array({Json::object()}), 5s);
    ASSERT_TRUE(state.is_object());
    EXPECT_EQ(state["idTitles"], Json::array()) << "a task is named by an id fragment: " << listed;
    // Every task of the list opens with its prompt (in the conversation or in the composer)
    // and a composer.
    const Json titles = wait_for(
        "return Array.from(document.querySelectorAll('nav[aria-label=\"任务侧边栏\"] li > button'))"
        "  .map((b) => b.textContent.trim());",
        5s);
    for (const auto& title : titles) {
      ASSERT_TRUE(e2e::press(*session, {"button", title.get<std::string>(), "nav[aria-label=任务侧边栏]"}));
      const Json opened = composer({{"send", true}}, 15s);
      (void)session->screenshot(e2e::screenshot_dir() /
                                ("engine-failures-killed-after-first-send-" + std::to_string(delay.count()) + ".png"));
      ASSERT_TRUE(opened.is_object()) << title << " opens without a composer";
      const bool in_composer =
          opened["editor"].is_string() && opened["editor"].get<std::string>().find("整理发票") != std::string::npos;
      const bool in_conversation =
          e2e::wait_for_script(*session, "main_view_state.js", Json::array({{{"shows", "整理发票"}}}), 5s).is_object();
      EXPECT_TRUE(in_composer || in_conversation) << title << " opens without its prompt";
      ASSERT_TRUE(open_task_list());
    }
  }
}

TEST_F(EngineFailuresE2E, AStopTheHungEngineNeverConfirmsEndsTheTurnAndTheEngineWithoutAFaultTold) {
  ASSERT_TRUE(type_prompt("整理文件 [[hang]]"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_TRUE(composer({{"stop", true}}).is_object());
  ASSERT_TRUE(e2e::press(*session, {"button", "停止生成"}));
  // The stop the person asked for ends the turn, and the hung engine with it (another starts):
  // nothing failed that the person did not ask for.
  const Json ended = wait_for(
      "const stopping = Array.from(document.querySelectorAll('button')).some((b) => "
      "(b.getAttribute('aria-label') || '') === '正在停止…');"
      "const v = document.querySelector('[data-testid=main-view]');"
      "return !stopping && v && v.innerText.includes('Velquor的回复已被你终止') ? true : null;",
      60s);
  ASSERT_TRUE(ended.is_boolean()) << "the stop never ended";
  ASSERT_TRUE(composer({{"send", true}, {"stop", false}, {"alert", nullptr}}, 10s).is_object())
      << "the stop did not end the turn quietly: "
      << e2e::wait_for_script(*session, "engine_failures_composer.js", Json::array({Json::object()}));

  // The next prompt goes to the engine started again and is answered.
  ASSERT_TRUE(type_prompt("整理好了吗"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  const Json replied =
      e2e::wait_for_script(*session, "main_view_state.js",
                           Json::array({{{"shows", "Echo: 整理好了吗"}, {"alert", nullptr}, {"stop", false}}}), 90s);
  (void)session->screenshot(e2e::screenshot_dir() / "engine-failures-after-hang.png");
  EXPECT_TRUE(replied.is_object()) << "the prompt after the hung engine got no reply: "
                                   << e2e::wait_for_script(*session, "main_view_state.js", Json::array());
  EXPECT_TRUE(composer({{"sendEnabled", false}}, 5s).is_object()) << "the composer kept what was sent";
}

}  // namespace
}  // namespace velquor::testing
