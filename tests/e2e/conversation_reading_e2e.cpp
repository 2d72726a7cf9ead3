// Reading a conversation in the real window, as a person does: a wheel turned up (real X wheel
// events) while a reply streams leaves the list where the reader put it; user bubbles take
// their share of the column at every window size; a code block's copy button stays clear of
// the end of a long line; a window made smaller keeps the conversation's end in view, and so
// does an approval answered at its end while the answer's step and reply arrive.
#include <gtest/gtest.h>

#include <thread>

#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"
#include "support/program.hpp"

namespace velquor::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kReadingDistance =
    "const l = document.querySelector('[role=log]');"
    "return l ? l.scrollHeight - l.clientHeight - l.scrollTop : null;";
constexpr const char* kReadingAtEnd =
    "const l = document.querySelector('[role=log]');"
    "return l && l.scrollHeight - l.clientHeight - l.scrollTop < 1 ? true : null;";
constexpr const char* kReadingTurnEnded =
    "return Array.from(document.querySelectorAll('button')).some((b) => b.getAttribute('aria-label') === '发送')"
    " && !document.querySelector('[role=log] [data-progress]') ? true : null;";

class ConversationReadingE2E : public e2e::AppE2E {
 protected:
  ConversationReadingE2E() : AppE2E("velquor-reading") {}

  void SetUp() override {
    AppE2E::SetUp();
    if (HasFatalFailure()) return;
    sign_in_stored();
    wait_for_engine();
  }

  void send(const std::string& prompt) {
    ASSERT_TRUE(type_prompt(prompt));
    ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  }
  void shot(const std::string& name) {
    const auto saved = session->screenshot(e2e::screenshot_dir() / ("reading-" + name + ".png"));
    EXPECT_TRUE(saved) << saved.error();
  }
  // Markdown replies until the conversation is longer than the window.
  void fill_beyond_the_window() {
    for (int i = 0; i < 6; ++i) {
      const Json overflow = wait_for(
          "const l = document.querySelector('[role=log]');"
          "return l ? l.scrollHeight - l.clientHeight : -1;",
          5s);
      if (overflow.is_number() && overflow.get<double>() > 600) break;
      const std::string prompt = "整理第" + std::to_string(i + 1) + "批文件";
      send("[[markdown]] " + prompt);
      // The turn's reply has begun under its prompt (the send is through), then the turn ends.
      ASSERT_EQ(wait_for("const t = document.querySelector('[role=log]')?.innerText ?? '';"
                         "const at = t.lastIndexOf(" +
                             Json(prompt).dump() + "); return at >= 0 && t.indexOf('整理结果', at) > at ? true : null;",
                         30s),
                true)
          << "no reply to turn " << i + 1;
      ASSERT_EQ(wait_for(kReadingTurnEnded, 30s), true) << "turn " << i + 1 << " did not end";
    }
  }
  // Turns the mouse wheel `notches` times (button 4 up, 5 down) over the middle of the message list.
  void wheel(int button, int notches) { ASSERT_TRUE(e2e::turn_wheel(*session, "[role=log]", button, notches)); }
};

TEST_F(ConversationReadingE2E, AWheelTurnedUpWhileAReplyStreamsStaysWhereTheReaderPutIt) {
  ASSERT_TRUE(e2e::resize_window(*session, e2e::kWindowSizes[0]));
  ASSERT_NO_FATAL_FAILURE(fill_beyond_the_window());
  send("[[slow 20]] 慢慢写一份长报告");
  ASSERT_EQ(wait_for("return document.querySelector('button[aria-label=停止生成]') ? true : null;", 10s), true);
  // The list follows the streaming reply to its end.
  ASSERT_EQ(wait_for(kReadingAtEnd, 10s), true);

  for (const int notches : {1, 3}) {
    SCOPED_TRACE(std::to_string(notches) + " notches");
    wheel(4, notches);
    // Where the wheel put the list (a busy machine takes a while to get the wheel through), then a
    // while of streaming after it.
    const Json moved =
        wait_for(std::string("const d = (() => {") + kReadingDistance + "})(); return d > 10 ? d : null;", 10s);
    ASSERT_TRUE(moved.is_number()) << "the wheel did not move the list, or the list went back to its end at once";
    const double put = moved.get<double>();
    double lowest = put;
    for (int i = 0; i < 15; ++i) {
      std::this_thread::sleep_for(100ms);
      lowest = std::min(lowest, wait_for(kReadingDistance, 5s).get<double>());
    }
    EXPECT_GE(lowest, put - 1) << "the list was pulled back towards its end";
    // Turned back down to the end, the list follows the reply again.
    wheel(5, 12);
    EXPECT_EQ(wait_for(kReadingAtEnd, 5s), true) << "the list does not follow again";
  }
  shot("streaming");
  ASSERT_TRUE(e2e::press(*session, {"button", "停止生成"}));
}

// Where the last button of the message list named `name` (its label, or the start of its text) lies against the
// list's box: {inside, top, bottom, listBottom}; null while there is none.
std::string in_list(const std::string& name) {
  return "const l = document.querySelector('[role=log]'); if (!l) return null;"
         "const all = Array.from(l.querySelectorAll('button')).filter((b) =>"
         "  b.getAttribute('aria-label') === " +
         Json(name).dump() + " || b.textContent.trim().startsWith(" + Json(name).dump() +
         "));"
         "const e = all[all.length - 1]; if (!e) return null;"
         "const b = l.getBoundingClientRect(), r = e.getBoundingClientRect();"
         "return {inside: r.top >= b.top - 1 && r.bottom <= b.bottom + 1, top: r.top, bottom: r.bottom,"
         "        listBottom: b.bottom};";
}

TEST_F(ConversationReadingE2E, AWindowMadeSmallerKeepsTheConversationsEndInView) {
  ASSERT_TRUE(e2e::resize_window(*session, e2e::kWindowSizes[0]));
  // A conversation longer than the window, whose last reply ends in its reaction row.
  ASSERT_NO_FATAL_FAILURE(fill_beyond_the_window());
  ASSERT_EQ(wait_for(kReadingAtEnd, 10s), true);
  ASSERT_EQ(wait_for(in_list("点赞"), 10s)["inside"], true) << wait_for(in_list("点赞"));

  ASSERT_TRUE(e2e::resize_window(*session, e2e::kWindowSizes[1]));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(wait_for(kReadingAtEnd, 5s), true) << "the list stopped short of its end: " << wait_for(kReadingDistance);
  EXPECT_EQ(wait_for(in_list("点赞"), 5s)["inside"], true)
      << "the last reply's reactions lie below the list: " << wait_for(in_list("点赞"));
  shot("shrunk-reactions");

  // A question that waits for the user at the end of the list stays in view as well.
  ASSERT_TRUE(e2e::resize_window(*session, e2e::kWindowSizes[0]));
  send("[[ask]] 帮我订一张票");
  ASSERT_TRUE(wait_for(in_list("跳过全部"), 30s).is_object()) << "the question never showed";
  ASSERT_EQ(wait_for(kReadingAtEnd, 10s), true);
  ASSERT_TRUE(e2e::resize_window(*session, {760, 540}));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(wait_for(kReadingAtEnd, 5s), true) << "the list stopped short of its end: " << wait_for(kReadingDistance);
  EXPECT_EQ(wait_for(in_list("跳过全部"), 5s)["inside"], true)
      << "跳过全部 lies below the list: " << wait_for(in_list("跳过全部"));
  shot("shrunk-question");
}

// An approval answered at the end of a conversation longer than the window: the list stays at
// its end while the answer's step and reply arrive, the reply in view above the composer.
TEST_F(ConversationReadingE2E, AnApprovalAnsweredAtTheEndKeepsTheListAtItsEndWhileTheAnswerArrives) {
  struct Case {
    e2e::WindowSize size;
    const char* button;
    const char* reply;
  };
  const Case cases[] = {{{760, 540}, "开始执行", "The build folder is clean."},
                        {{900, 600}, "暂不执行", "Command was denied"}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.size.width) + "x" + std::to_string(c.size.height) + "-" + c.button;
    SCOPED_TRACE(name);
    ASSERT_TRUE(e2e::resize_window(*session, c.size));
    ASSERT_NO_FATAL_FAILURE(fill_beyond_the_window());
    send("[[approve-exec medium]] 清理构建目录");
    ASSERT_TRUE(wait_for(in_list(c.button), 30s).is_object()) << "the approval never showed";
    ASSERT_EQ(wait_for(kReadingAtEnd, 10s), true) << "the list is not at its end: " << wait_for(kReadingDistance);

    // From the press on, the farthest the list is from its end once the reply has begun.
    ASSERT_TRUE(
        session->execute("const w = {farthest: 0}; window.__velquorAnswerWatch = w;"
                         "const look = () => {"
                         "  const l = document.querySelector('[role=log]');"
                         "  if (l && l.innerText.includes(" +
                         Json(c.reply).dump() +
                         ")) w.farthest = Math.max(w.farthest, l.scrollHeight - l.clientHeight - l.scrollTop);"
                         "  if (!w.stopped) requestAnimationFrame(look);"
                         "};"
                         "requestAnimationFrame(look); return true;"));
    ASSERT_TRUE(
        e2e::press(*session, {"button", c.button, "[role=group][aria-label=需要你的确认][data-status=pending]"}));
    ASSERT_EQ(wait_for(kReadingTurnEnded, 30s), true) << "the turn did not end";
    const Json reply = wait_for(
        "const l = document.querySelector('[role=log]');"
        "const b = l.getBoundingClientRect();"
        "const e = Array.from(l.querySelectorAll('p, div')).reverse().find((e) => e.children.length === 0 &&"
        "  e.textContent.includes(" +
            Json(c.reply).dump() +
            "));"
            "if (!e) return null; const r = e.getBoundingClientRect();"
            "return {inside: r.top >= b.top - 1 && r.bottom <= b.bottom + 1,"
            "        distance: l.scrollHeight - l.clientHeight - l.scrollTop};",
        10s);
    shot("approval-answered-" + name);
    ASSERT_TRUE(reply.is_object()) << "the reply is not shown";
    EXPECT_EQ(reply["inside"], true) << "the reply lies outside the list: " << reply;
    EXPECT_LT(reply["distance"].get<double>(), 1) << reply;
    const Json farthest = wait_for("const w = window.__velquorAnswerWatch; w.stopped = true; return w.farthest;", 5s);
    // A frame of new content may show before the list follows it; the list never stays away.
    EXPECT_LT(farthest.get<double>(), 100) << "the list left its end while the answer arrived";
  }
}

TEST_F(ConversationReadingE2E, UserBubblesFollowTheColumnAndTheCopyButtonKeepsClearOfALongLine) {
  for (const auto& [prompt, reply] : {std::pair<std::string, std::string>{"你好", "Echo: 你好"},
                                      {"请把这份季度销售报表整理成一张图表吧。", "Echo: 请把这份"},
                                      {"[[long-code]] 写一行很长的代码", "看这段代码"}}) {
    send(prompt);
    ASSERT_EQ(wait_for("const l = document.querySelector('[role=log]');"
                       "return l && l.innerText.includes(" +
                           Json(reply).dump() + ") ? true : null;",
                       30s),
              true)
        << "no reply to " << prompt;
    ASSERT_EQ(wait_for(kReadingTurnEnded, 30s), true);
  }

  for (const e2e::WindowSize size :
       {e2e::WindowSize{900, 600}, e2e::WindowSize{1000, 650}, e2e::WindowSize{1200, 720}}) {
    const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
    SCOPED_TRACE(name);
    ASSERT_TRUE(e2e::resize_window(*session, size));
    // Each bubble's text on one line (22 px) as wide as its text, within 76 % of the column.
    const Json bubbles = wait_for(
        "const log = document.querySelector('[role=log]');"
        "const column = log.querySelector(':scope > div').getBoundingClientRect().width;"
        "const out = Array.from(document.querySelectorAll('[data-testid=user-bubble-text]')).map((t) => {"
        "  const r = t.getBoundingClientRect();"
        "  const range = document.createRange(); range.selectNodeContents(t);"
        "  return {text: t.textContent, height: r.height, lines: range.getClientRects().length,"
        "          width: r.width, column};"
        "});"
        "return out.length === 3 ? out : null;",
        10s);
    ASSERT_TRUE(bubbles.is_array()) << "the bubbles are not shown";
    for (const auto& bubble : bubbles) {
      if (bubble["text"].get<std::string>().find("[[long-code]]") != std::string::npos) continue;
      EXPECT_LE(bubble["height"].get<double>(), 23) << bubble;
      EXPECT_LE(bubble["width"].get<double>(), 0.76 * bubble["column"].get<double>() + 1) << bubble;
    }

    // The code block scrolled to the end of its long line: the line's end lies left of the button.
    const Json code = wait_for(
        "const pre = document.querySelector('[role=log] .code-block-wrapper pre');"
        "const button = document.querySelector('[role=log] .code-copy-slot button');"
        "if (!pre || !button) return null;"
        "pre.scrollLeft = pre.scrollWidth;"
        "const text = pre.querySelector('code');"
        "const walker = document.createTreeWalker(text, NodeFilter.SHOW_TEXT);"
        "let last = null; for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.data.includes('END')) last = "
        "n;"
        "if (!last) return null;"
        "const at = last.data.lastIndexOf('END');"
        "const range = document.createRange(); range.setStart(last, at); range.setEnd(last, at + 3);"
        "const end = range.getBoundingClientRect(); const b = button.getBoundingClientRect();"
        "return {end: end.right, endTop: end.top, endBottom: end.bottom, button: b.left, buttonTop: b.top,"
        "        buttonBottom: b.bottom, scrolled: pre.scrollLeft > 0};",
        10s);
    ASSERT_TRUE(code.is_object()) << "no code block with its copy button";
    EXPECT_TRUE(code["scrolled"].get<bool>()) << code;
    EXPECT_LE(code["end"].get<double>(), code["button"].get<double>())
        << "the copy button covers the line's end: " << code;
    shot("bubbles-and-code-" + name);
  }
}

}  // namespace
}  // namespace velquor::testing
