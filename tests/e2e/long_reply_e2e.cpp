// A reply with one line of megabytes (an agent that prints a large file) in the real window: the
// page keeps answering and drawing while it arrives and after, the reply shows its beginning with
// the way to the whole text, and the turn's last words show when the turn ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <thread>

#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"

namespace velquor::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Whether the turn has ended (the send button is back and no progress shows) and whether the
// given last words are in the conversation.
std::string turn_state(const std::string& last_words) {
  return "const log = document.querySelector('[role=log]');"
         "const ended = !!log && !log.querySelector('[data-progress]')"
         "  && Array.from(document.querySelectorAll('button')).some((b) => b.getAttribute('aria-label') === '发送');"
         "const lastWords = !!log && Array.from(log.querySelectorAll('[data-markdown]'))"
         "  .some((b) => (b.textContent ?? '').includes(" +
         Json(last_words).dump() + "));return {ended, lastWords};";
}

// The longest time between two frames of the page while a long reply arrives and for three
// seconds after its turn ends. Measured on an 8-core machine loaded by other builds, with the
// virtual display's software rendering: 270-1120 ms for 5 MiB and 500-990 ms for 20 MiB, most of
// it the renderer drawing new content for the first time (a short echo reply as a task's first
// also holds the frames 550-900 ms there). Before the pieces were paced to the page's frames a
// 20 MiB line held the page for 2.4 s and more, so that it did not answer a script within the
// second. The bound leaves room for a loaded 2-core machine.
constexpr auto kLongestFrame = 2000ms;

class LongReplyE2E : public e2e::AppE2E {
 protected:
  LongReplyE2E() : AppE2E("velquor-long-reply") {}

  void SetUp() override {
    AppE2E::SetUp();
    if (HasFatalFailure()) return;
    sign_in_stored();
    wait_for_engine();
  }
  void receive_a_line_of(int mebibytes);
  void shot(const std::string& name) {
    std::filesystem::create_directories(e2e::screenshot_dir());
    const auto saved = session->screenshot(e2e::screenshot_dir() / ("long-reply-" + name + ".png"));
    EXPECT_TRUE(saved) << saved.error();
  }
};

// Opens a task with a first short exchange (so the frames counted are the long reply's), then
// asks for a line of `mebibytes` and asks the page a script every second, each to be answered
// within the second, until three seconds after the turn's end.
void LongReplyE2E::receive_a_line_of(int mebibytes) {
  ASSERT_TRUE(type_prompt("先打个招呼"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  EXPECT_TRUE(wait_for("const s = (() => {" + turn_state("Echo: 先打个招呼") +
                       "})(); return s.ended && s.lastWords ? true : null;")
                  .is_boolean());
  ASSERT_TRUE(session->execute(e2e::page_script("long_reply_frames.js")));
  ASSERT_TRUE(type_prompt("[[bigline " + std::to_string(mebibytes) + "]] 把大文件打印出来"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));

  const auto sent = Clock::now();
  std::optional<Clock::time_point> ended;
  Json state;
  for (;;) {
    const auto asked = Clock::now();
    const auto answer = session->execute(turn_state("After the big line."));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(asked - sent);
    ASSERT_TRUE(answer) << answer.error() << " (asked " << since.count() << " ms after the send)";
    ASSERT_LT(took, 1s) << "the page took " << took.count() << " ms to answer, asked " << since.count()
                        << " ms after the send";
    state = *answer;
    // The first exchange's end shows until the page has taken the send: this turn has ended
    // when its last words show as well.
    if (!ended && state["ended"] == true && state["lastWords"] == true) ended = Clock::now();
    if (ended && Clock::now() - *ended > 3s) break;
    ASSERT_LT(Clock::now() - sent, 90s) << "the turn did not end with its last words: " << state;
    std::this_thread::sleep_until(asked + 1s);
  }
  EXPECT_EQ(state["lastWords"], true) << "the turn's last words do not show";
  const auto longest = session->execute("return window.__longestFrame;");
  ASSERT_TRUE(longest) << longest.error();
  std::cout << "longest frame while the reply arrived and after: " << longest->dump() << " ms\n";
  EXPECT_LT(longest->get<double>(), static_cast<double>(kLongestFrame.count()))
      << "the window drew nothing for " << longest->dump() << " ms while the reply arrived";
}

TEST_F(LongReplyE2E, ATwentyMebibyteLineLeavesThePageAnsweringAndDrawing) { receive_a_line_of(20); }

TEST_F(LongReplyE2E, AFiveMebibyteLineLeavesThePageAnsweringAndTheTurnsLastWordsShow) {
  receive_a_line_of(5);
  if (HasFatalFailure()) return;

  // The reply shows its beginning and what is left out, with the way to the whole text.
  const Json cut = wait_for(
      "const c = document.querySelector('[role=log] [data-testid=large-text-cut]');"
      "return c ? c.textContent : null;",
      10s);
  ASSERT_TRUE(cut.is_string());
  EXPECT_NE(cut.get<std::string>().find("已省略"), std::string::npos) << cut;
  shot("after");

  // The whole text opens as plain text, laid out a piece at a time.
  ASSERT_TRUE(e2e::press_to_open(*session, {"button", "查看全文", "[role=log]"}, "[data-testid=full-text-dialog]"));
  const Json pieces = wait_for(
      "const v = document.querySelector('[data-testid=full-text]');"
      "return v && v.children.length > 0 ? "
      "  {count: v.children.length, chars: v.textContent.length} : null;",
      10s);
  ASSERT_TRUE(pieces.is_object());
  EXPECT_GT(pieces["chars"].get<int>(), 0);
  EXPECT_LT(pieces["chars"].get<int>(), 1024 * 1024) << "the whole text was laid out at once";
  shot("whole-text");
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEscape));
  EXPECT_TRUE(
      wait_for("return document.querySelector('[data-testid=full-text-dialog]') ? null : true;", 10s).is_boolean());
}

}  // namespace
}  // namespace velquor::testing
