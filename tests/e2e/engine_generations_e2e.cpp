// What the page keeps about an engine's requests belongs to that engine: after an engine died
// with an approval and a question waiting in their tasks, the engine started again numbers its
// requests from 1 again, and its approval card and questionnaire start afresh (a full countdown,
// a question that waits for its answer) instead of taking over what the dead engine's requests
// left; the dead engine's approval stays in its task as no longer answerable and never runs,
// also once that task goes on.
// The person types and presses what they see.
#include <gtest/gtest.h>

#include <string>

#include "e2e/engine_failures_fixture.hpp"

namespace velquor::testing {
namespace {

using namespace std::chrono_literals;

// The seconds an approval card or a questionnaire shows on its countdown button, with its
// state and text: {status, seconds, text}; null while none shows.
constexpr const char* kGenerationsCardState =
    "const card = document.querySelector('[role=group][aria-label=需要你的确认]');"
    "if (!card) return null;"
    "const b = Array.from(card.querySelectorAll('button')).find((b) => /（\\d+s）/.test(b.textContent));"
    "const m = b ? /（(\\d+)s）/.exec(b.textContent) : null;"
    "return {status: card.dataset.status, seconds: m ? Number(m[1]) : null, text: card.innerText};";
constexpr const char* kGenerationsQuestionnaireState =
    "const form = document.querySelector('[aria-label=问卷]');"
    "if (!form) return null;"
    "const b = Array.from(form.querySelectorAll('button')).find((b) => /跳过全部\\(\\d+s\\)/.test(b.textContent));"
    "const m = b ? /\\((\\d+)s\\)/.exec(b.textContent) : null;"
    "return {seconds: m ? Number(m[1]) : null, text: form.innerText};";

class EngineGenerationsE2E : public EngineFailuresE2E {
 protected:
  EngineGenerationsE2E() : EngineFailuresE2E("velquor-engine-generations") { screenshot_name = "engine-generations"; }

  // The state `script` answers once `done` (a JavaScript condition on `s`) holds for it, else null.
  Json once(const std::string& script, const std::string& done, std::chrono::milliseconds limit) {
    return wait_for(std::string("const s = (() => {") + script + "})(); return s && (" + done + ") ? s : null;", limit);
  }
};

TEST_F(EngineGenerationsE2E, ANewEnginesRequestsStartAfreshAfterTheOldEngineDiedWithItsOwnWaiting) {
  // The first engine asks twice and both wait: its request 1, an approval that counts down, and
  // its request 2, a question. Each has counted down for a while before the engine dies.
  ASSERT_TRUE(type_prompt("旧引擎的命令 [[approve-exec low]]"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  const Json old_card =
      once(kGenerationsCardState, "s.status === 'pending' && s.seconds !== null && s.seconds <= 54", 30s);
  ASSERT_TRUE(old_card.is_object()) << "the first approval did not count down: " << wait_for(kGenerationsCardState, 1s);

  ASSERT_TRUE(send_in_new_task("旧引擎的问题 [[ask]]"));
  const Json old_question = once(kGenerationsQuestionnaireState, "s.seconds !== null && s.seconds <= 114", 30s);
  ASSERT_TRUE(old_question.is_object()) << "the first question did not count down: "
                                        << wait_for(kGenerationsQuestionnaireState, 1s);

  ASSERT_TRUE(send_in_new_task("写一份总结 [[crash]]"));
  ASSERT_TRUE(once("const a = Array.from(document.querySelectorAll('main [role=alert]'))"
                   "  .find((a) => a.innerText.includes(" +
                       Json(kDisconnected).dump() + ")); return a ? a.innerText : null;",
                   "true", 15s)
                  .is_string())
      << "the engine's death was not shown";

  // The next send starts an engine again; its request 1 is a new approval with its full time.
  ASSERT_TRUE(send_in_new_task("新引擎的命令 [[approve-exec low]]"));
  const Json new_card = once(kGenerationsCardState, "s.status === 'pending' && s.seconds !== null", 30s);
  (void)session->screenshot(e2e::screenshot_dir() / "engine-generations-new-approval.png");
  ASSERT_TRUE(new_card.is_object()) << "the new engine's approval did not show: "
                                    << wait_for(kGenerationsCardState, 1s);
  EXPECT_GT(new_card["seconds"].get<int>(), 54)
      << "the new approval took over the dead engine's countdown: " << new_card;
  EXPECT_NE(new_card["text"].get<std::string>().find("rm -rf build"), std::string::npos) << new_card;

  // Its request 2 is a new question that waits for its answer with its questions, its full
  // time ahead of it, and keeps waiting while its countdown runs.
  ASSERT_TRUE(send_in_new_task("新引擎的问题 [[ask]]"));
  const Json new_question = once(kGenerationsQuestionnaireState, "s.seconds !== null", 30s);
  ASSERT_TRUE(new_question.is_object()) << "the new engine's question did not show: "
                                        << wait_for(kGenerationsQuestionnaireState, 1s);
  EXPECT_GT(new_question["seconds"].get<int>(), 114)
      << "the new question took over the dead engine's deadline: " << new_question;
  const Json waiting =
      once(kGenerationsQuestionnaireState,
           "s.seconds !== null && s.seconds <= " + std::to_string(new_question["seconds"].get<int>() - 3), 30s);
  ASSERT_TRUE(waiting.is_object()) << "the question did not keep waiting: "
                                   << wait_for(kGenerationsQuestionnaireState, 1s);
  EXPECT_NE(waiting["text"].get<std::string>().find("选哪种格式？"), std::string::npos) << waiting;
  EXPECT_EQ(wait_for("return document.querySelector('[aria-label=问卷结果]') ? true : null;", 1s), nullptr)
      << "the question was answered by itself";

  // The dead engine's approval never ran: its task shows it as no longer answerable.
  ASSERT_TRUE(open_task("旧引擎的命令"));
  const Json ended = once(kGenerationsCardState, "s.status === 'expired' && s.text.includes('rm -rf build')", 15s);
  ASSERT_TRUE(ended.is_object()) << "the first approval does not show as ended: "
                                 << wait_for(kGenerationsCardState, 1s);
  EXPECT_NE(ended["text"].get<std::string>().find("rm -rf build"), std::string::npos) << ended;
  EXPECT_EQ(wait_for("return document.querySelector('main').innerText.includes('The build folder is clean.') ? true "
                     ": null;",
                     1s),
            nullptr)
      << "the dead engine's command ran";
  // It stays there, as the record of what was asked, when the task goes on.
  ASSERT_TRUE(type_prompt("还在吗"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_TRUE(wait_for("return document.querySelector('main').innerText.includes('Echo: 还在吗') ? true : null;", 30s)
                  .is_boolean())
      << "the send in the first task got no reply";
  EXPECT_TRUE(once(kGenerationsCardState, "s.status === 'expired'", 5s).is_object())
      << "the ended approval went at the next send in its task: " << wait_for(kGenerationsCardState, 1s);

  // The new approval is still waiting in its own task.
  ASSERT_TRUE(open_task("新引擎的命令"));
  const Json still = once(kGenerationsCardState, "s.status === 'pending'", 15s);
  EXPECT_TRUE(still.is_object()) << "the new approval no longer waits: " << wait_for(kGenerationsCardState, 1s);
}

}  // namespace
}  // namespace velquor::testing
