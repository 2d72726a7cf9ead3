// How the program meets a person after an engine's end, a stop or a kill: every turn the
// engine ran ends with it and the next send in any of those tasks is answered; a send made
// while the person's own stop of a hung engine is under way waits for it and goes out once,
// with no busy or failure words; what was chosen in a waiting questionnaire stays while the
// person looks at another task; a request left waiting when the program was killed shows as
// no longer answerable after the next start; and a first prompt the engine took before the
// program was killed is never a draft to send again.
// The person types and presses what they see.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "e2e/engine_failures_fixture.hpp"

namespace velquor::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStopped = "Velquor的回复已被你终止";

class EngineEndsE2E : public EngineFailuresE2E {
 protected:
  EngineEndsE2E() : EngineFailuresE2E("velquor-engine-ends") { screenshot_name = "engine-ends"; }

  // The main view once it shows `text` (and is otherwise as `want` says), else null.
  Json shows(const std::string& text, Json want = Json::object(), std::chrono::milliseconds limit = 30s) {
    want["shows"] = text;
    return e2e::wait_for_script(*session, "main_view_state.js", Json::array({want}), limit);
  }
  Json view() { return e2e::wait_for_script(*session, "main_view_state.js", Json::array({Json::object()}), 2s); }

  // How often the conversation shows `text`.
  int times_shown(const std::string& text) {
    const Json n = wait_for(
        "const t = document.querySelector('[data-testid=main-view]').innerText;"
        "return t.split(" +
            Json(text).dump() + ").length - 1;",
        5s);
    return n.is_number() ? n.get<int>() : -1;
  }

  // Once the stop of the task shown is over: the task shows its stop's notice again (the stop of
  // a hung engine starts another and opens the task again), without a stop under way.
  bool stop_over() {
    return wait_for(std::string("const stopping = Array.from(document.querySelectorAll('button')).some((b) => "
                                "(b.getAttribute('aria-label') || '') === '正在停止…');"
                                "const v = document.querySelector('[data-testid=main-view]');"
                                "return !stopping && v && v.innerText.includes('") +
                        kStopped + "') && document.querySelector('[contenteditable=true]') ? true : null;",
                    60s)
        .is_boolean();
  }

  void watch_alerts() { ASSERT_EQ(e2e::wait_for_script(*session, "engine_ends_alerts.js", Json::array(), 5s), true); }
  Json alerts_seen() { return wait_for("return window.__velquorAlertsSeen || null;", 5s); }

  // The waiting questionnaire (engine_ends_questionnaire.js) once `done` (a condition on `s`) holds, else null.
  Json questionnaire(const std::string& done = "true", std::chrono::milliseconds limit = 15s) {
    return wait_for("const s = (() => {" + e2e::page_script("engine_ends_questionnaire.js") + "})(); return s && (" +
                        done + ") ? s : null;",
                    limit);
  }

  // Presses the questionnaire's option whose text holds `label`.
  ::testing::AssertionResult choose(const std::string& label) {
    const Json text = wait_for(
        "const form = document.querySelector('[aria-label=问卷]');"
        "const o = form && Array.from(form.querySelectorAll('button, [role=radio], [role=checkbox], label'))"
        "  .find((e) => e.textContent.includes(" +
            Json(label).dump() +
            ") && !e.textContent.includes('自定义'));"
            "return o ? o.textContent.trim() : null;",
        10s);
    if (!text.is_string()) return ::testing::AssertionFailure() << "no option " << label;
    return e2e::press(*session,
                      {"button, [role=radio], [role=checkbox], label", text.get<std::string>(), "[aria-label=问卷]"});
  }

  void kill_and_start_again() {
    const int program = program_pid();
    ASSERT_GT(program, 0) << "the program's process was not found";
    ASSERT_EQ(::kill(program, SIGKILL), 0);
    restart_program();
    wait_for_engine();
  }
};

// The busy and failure words the page has for an engine. (A turn of another task that the
// stop cut off says so where it ended: that is no fault told of the stop.)
bool tells_a_fault(const Json& alerts) {
  for (const auto& alert : alerts) {
    const std::string text = alert.get<std::string>();
    if (text.find("繁忙") != std::string::npos || text.find("失败") != std::string::npos) return true;
  }
  return false;
}

// Not run yet: once the stop has started the engine again and opened the stopped task again,
// pressing the other task's row shows it for a moment and then the stopped task again, so the
// other task's notice cannot be read there. The page test "a stop the engine never confirms
// ends the turn and the engine" and the live check of this flow cover the rest.
TEST_F(EngineEndsE2E, StoppingAHungTaskEndsEveryTurnOfItsEngineAndEachTaskSendsAgain) {
  ASSERT_TRUE(type_prompt("慢慢整理 [[slow 60]]"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_TRUE(composer({{"stop", true}}).is_object());
  ASSERT_TRUE(send_in_new_task("卡住的任务 [[hang]]"));
  ASSERT_TRUE(composer({{"stop", true}}).is_object());
  watch_alerts();
  ASSERT_TRUE(e2e::press(*session, {"button", "停止生成"}));

  // The stop ends the hung turn and, with its engine, the other one: once it is over (the
  // engine started again), nothing runs any more.
  ASSERT_TRUE(stop_over()) << "the stop never ended: " << view();
  // The task list is read again after the engine started again: a row pressed while it is
  // drawn anew may be gone before the press lands, so the person presses again.
  bool opened = false;
  for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
    ASSERT_TRUE(open_task("慢慢整理"));
    opened = shows("慢慢整理 [[slow 60]]", Json::object(), 5s).is_object();
  }
  ASSERT_TRUE(opened) << "the other task does not open: " << view();
  const Json cut_off = shows(kInterrupted, {{"stop", false}}, 30s);
  (void)session->screenshot(e2e::screenshot_dir() / "engine-ends-other-turn-cut-off.png");
  ASSERT_TRUE(cut_off.is_object()) << "the other task's turn did not end as cut off: " << view();
  EXPECT_TRUE(composer({{"progress", false}}, 5s).is_object()) << "the other task still shows progress";

  // Its next send is answered.
  ASSERT_TRUE(type_prompt("还在吗"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  EXPECT_TRUE(shows("Echo: 还在吗", {{"stop", false}}, 60s).is_object()) << "the next send got no reply: " << view();

  // The stopped task reads as stopped by the person, and sends again too.
  ASSERT_TRUE(open_task("卡住的任务"));
  const Json stopped = shows(kStopped, {{"stop", false}}, 10s);
  (void)session->screenshot(e2e::screenshot_dir() / "engine-ends-stopped-hung.png");
  ASSERT_TRUE(stopped.is_object()) << "the stopped task does not read as stopped: " << view();
  ASSERT_TRUE(type_prompt("换个做法"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  EXPECT_TRUE(shows("Echo: 换个做法", {{"stop", false}}, 60s).is_object()) << "the stopped task's send got no reply";
  const Json alerts = alerts_seen();
  EXPECT_FALSE(tells_a_fault(alerts)) << "the person's stop was told as a fault: " << alerts;
}

TEST_F(EngineEndsE2E, ANewTaskSentWhileTheStopOfAHungTaskIsUnderWayIsAnsweredOnce) {
  ASSERT_TRUE(type_prompt("整理文件 [[hang]]"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_TRUE(composer({{"stop", true}}).is_object());
  watch_alerts();
  ASSERT_TRUE(e2e::press(*session, {"button", "停止生成"}));
  ASSERT_TRUE(wait_for("return Array.from(document.querySelectorAll('button')).some((b) => "
                       "(b.getAttribute('aria-label') || '') === '正在停止…') ? true : null;",
                       10s)
                  .is_boolean())
      << "the stop did not show as under way";

  // While the stop waits on the hung engine, a new task's first prompt is sent: it waits for
  // the stop and goes out to the engine started again.
  ASSERT_TRUE(send_in_new_task("新任务的问题"));
  const Json answered = shows("Echo: 新任务的问题", {{"stop", false}}, 90s);
  (void)session->screenshot(e2e::screenshot_dir() / "engine-ends-send-after-stop.png");
  ASSERT_TRUE(answered.is_object()) << "the send that waited on the stop got no reply: " << view();
  EXPECT_EQ(times_shown("Echo: 新任务的问题"), 1) << "the prompt went out more than once";
  EXPECT_TRUE(composer({{"sendEnabled", false}, {"alert", nullptr}}, 5s).is_object())
      << "the composer kept what was sent, or a fault is told: "
      << e2e::wait_for_script(*session, "engine_failures_composer.js", Json::array({Json::object()}));
  const Json alerts = alerts_seen();
  EXPECT_FALSE(tells_a_fault(alerts)) << "the person's stop was told as a fault: " << alerts;
}

TEST_F(EngineEndsE2E, WhatWasChosenInAWaitingQuestionnaireStaysWhileAnotherTaskIsLookedAt) {
  ASSERT_TRUE(type_prompt("先做别的"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_TRUE(shows("Echo: 先做别的").is_object());
  ASSERT_TRUE(send_in_new_task("做个报告 [[ask]]"));
  ASSERT_TRUE(questionnaire("s.position === '1 / 2'", 30s).is_object()) << "no questionnaire";
  ASSERT_TRUE(choose("PDF"));
  ASSERT_TRUE(questionnaire("s.chosen.some((c) => c.includes('PDF'))").is_object()) << "PDF does not show chosen";
  ASSERT_TRUE(e2e::press(*session, {"button", "继续", "[aria-label=问卷]"}));
  ASSERT_TRUE(questionnaire("s.position === '2 / 2'").is_object()) << "继续 did not show question 2";

  // The person looks at another task and comes back.
  ASSERT_TRUE(open_task("先做别的"));
  ASSERT_TRUE(shows("Echo: 先做别的").is_object());
  ASSERT_TRUE(open_task("做个报告"));
  const Json back = questionnaire("s.position === '2 / 2'");
  (void)session->screenshot(e2e::screenshot_dir() / "engine-ends-questionnaire-back.png");
  ASSERT_TRUE(back.is_object()) << "the questionnaire started over: " << questionnaire("true", 1s);
  ASSERT_TRUE(e2e::press(*session, {"button", "上一题", "[aria-label=问卷]"}));
  EXPECT_TRUE(questionnaire("s.position === '1 / 2' && s.chosen.some((c) => c.includes('PDF'))").is_object())
      << "the choice was lost: " << questionnaire("true", 1s);
}

TEST_F(EngineEndsE2E, RequestsWaitingWhenTheProgramWasKilledShowAsNoLongerAnswerableAfterTheNextStart) {
  ASSERT_TRUE(type_prompt("清理构建目录 [[approve-exec low]]"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_TRUE(wait_for("const c = document.querySelector('[role=group][aria-label=需要你的确认]');"
                       "return c && c.dataset.status === 'pending' ? true : null;",
                       30s)
                  .is_boolean())
      << "the approval did not show";
  ASSERT_TRUE(send_in_new_task("做个报告 [[ask]]"));
  ASSERT_TRUE(questionnaire("s.position === '1 / 2'", 30s).is_object()) << "no questionnaire";

  kill_and_start_again();

  ASSERT_TRUE(open_task("清理构建目录"));
  const Json ended = wait_for(
      "const c = document.querySelector('[role=group][aria-label=需要你的确认]');"
      "return c && c.dataset.status === 'expired' && c.innerText.includes('rm -rf build') ? c.innerText : null;",
      20s);
  (void)session->screenshot(e2e::screenshot_dir() / "engine-ends-approval-after-kill.png");
  EXPECT_TRUE(ended.is_string()) << "the approval asked before the kill is not shown as ended: " << view();
  ASSERT_TRUE(open_task("做个报告"));
  const Json question = wait_for(
      "const c = document.querySelector('[aria-label=问卷结果]');"
      "return c && c.dataset.status === 'expired' && c.innerText.includes('选哪种格式？') ? c.innerText : null;",
      20s);
  (void)session->screenshot(e2e::screenshot_dir() / "engine-ends-question-after-kill.png");
  EXPECT_TRUE(question.is_string()) << "the question asked before the kill is not shown as ended: " << view();
}

TEST_F(EngineEndsE2E, AFirstPromptTheEngineTookBeforeAKillIsNeverADraftAgain) {
  ASSERT_TRUE(open_task_list());
  ASSERT_TRUE(e2e::press(*session, {"button", "新建任务"}));
  ASSERT_TRUE(type_prompt("整理发票"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_TRUE(shows("Echo: 整理发票", {{"stop", false}}).is_object());
  kill_and_start_again();

  ASSERT_TRUE(open_task("整理发票"));
  ASSERT_TRUE(shows("Echo: 整理发票").is_object()) << view();
  const Json opened = composer({{"send", true}}, 15s);
  (void)session->screenshot(e2e::screenshot_dir() / "engine-ends-first-prompt-after-kill.png");
  ASSERT_TRUE(opened.is_object());
  EXPECT_EQ(opened["editor"].get<std::string>().find("整理发票"), std::string::npos)
      << "the prompt the engine took is a draft again: " << opened;
  const Json titles = task_titles("整理发票", -1, 10s);
  EXPECT_TRUE(titles.is_array()) << "the task is not named by its prompt";

  // The next sentence goes out alone, and the first request does not run again.
  ASSERT_TRUE(type_prompt("下一句"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_TRUE(shows("Echo: 下一句", {{"stop", false}}).is_object()) << view();
  EXPECT_EQ(times_shown("Echo: 整理发票"), 1) << "the first request ran again";
}

}  // namespace
}  // namespace velquor::testing
