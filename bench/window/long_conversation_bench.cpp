// Long conversations in the real window: a task of 5,000 messages against a task of two and one
// of eight, all written as the engine records them, each opened from the task list and read back
// with the wheel, in turn, in the same run. For each round the page notes from the press on: the
// longest time between two of its frames until a second after the last message shows, and the
// time to that last message; then, for 100 wheel notches up (real X events) and a second after
// them, the longest time between frames and the frames drawn. Prints each round and the
// medians, the long task's as ratios to the short ones': the opening to the two-message task's,
// the wheel to the eight-message task's, the shortest conversation that scrolls at all (the
// wheel over two messages moves nothing, so its frames cost nothing).
//
// Run inside a virtual desktop:
//   tests/support/with-desktop build/bin/velquor_long_conversation_bench
// With VELQUOR_BENCH_PROFILE=<folder> it also records `perf record -g` of the program and its web
// processes while the long task opens (open.data) and while it is wheeled (wheel.data), on the
// monotonic clock: run with JSC_useJITDump=1 JSC_jitDumpDirectory=<folder> as well and
// `perf inject --jit -i open.data -o open.jit.data` names the page's compiled functions. With
// VELQUOR_BENCH_TRACE=1 it prints, for each step, the gaps between frames longer than 40 ms (where
// they began, from the press on, and how long they lasted) and the page's User Timing marks, so a
// `performance.mark` put into the page for a look tells which step a long gap follows.
// VELQUOR_BENCH_ROUNDS=<n> runs n rounds instead of five.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_window.hpp"
#include "../support/window_profile.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::Profile;

constexpr int kLongMessages = 5000;
constexpr int kRounds = 5;
constexpr int kWheelNotches = 100;

// Watches the page's frames from the next press on: the longest gap between frames, the frames
// drawn, and the time from the press to the first frame in which the log holds `arguments[0]`.
constexpr const char* kWatchOpen = R"(
const lastWords = arguments[0];
const w = window.__benchWatch = {longest: 0, frames: 0, pressed: null, shown: null, gaps: []};
performance.clearMarks();
window.__acc = {};
let last = null;
window.addEventListener('pointerdown', () => { if (w.pressed === null) { w.pressed = performance.now(); last = w.pressed; } },
                        {capture: true, once: true});
const tick = (now) => {
  if (window.__benchWatch !== w) return;
  if (last !== null) {
    if (now - last > 40) w.gaps.push([Math.round(last - w.pressed), Math.round(now - last)]);
    w.longest = Math.max(w.longest, now - last); w.frames += 1; last = now;
  }
  if (w.pressed !== null && w.shown === null) {
    const log = document.querySelector('[role=log]');
    if (log && log.textContent.includes(lastWords)) w.shown = now - w.pressed;
  }
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
return true;
)";

// The same watch, started at once (for the wheel).
constexpr const char* kWatchNow = R"(
const w = window.__benchWatch = {longest: 0, frames: 0, pressed: performance.now(), shown: null, gaps: [],
                                 top: document.querySelector('[role=log]')?.scrollTop ?? 0};
performance.clearMarks();
window.__acc = {};
let last = w.pressed;
const tick = (now) => {
  if (window.__benchWatch !== w) return;
  if (now - last > 40) w.gaps.push([Math.round(last - w.pressed), Math.round(now - last)]);
  w.longest = Math.max(w.longest, now - last); w.frames += 1; last = now;
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
return true;
)";

std::string timestamp(int second) {
  return fmt::format("2026-11-{:02}T{:02}:{:02}:{:02}.000Z", 1 + second / 86400 % 28, second / 3600 % 24,
                     second / 60 % 60, second % 60);
}

std::string first_prompt(const std::string& name, int turn) {
  return fmt::format("{}：请整理第{}批季度报表并列出问题", name, turn);
}

std::string line(const Json& record) { return record.dump() + "\n"; }

// Appends `turns` exchanges (a prompt and a Markdown reply each) to a rollout the engine began.
void write_turns(const fs::path& rollout, const std::string& name, int turns) {
  std::string out;
  for (int t = 1; t <= turns; ++t) {
    const std::string prompt = first_prompt(name, t);
    const int s = t * 10;
    out += line({{"timestamp", timestamp(s)},
                 {"type", "response_item"},
                 {"payload",
                  {{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_text"}, {"text", prompt}}}}}}});
    out += line({{"timestamp", timestamp(s)},
                 {"type", "event_msg"},
                 {"payload", {{"type", "user_message"}, {"message", prompt}, {"images", Json::array()}}}});
    out += line({{"timestamp", timestamp(s + 1)}, {"type", "event_msg"}, {"payload", {{"type", "task_started"}}}});
    const std::string reply = fmt::format(
        "## 第{}批整理结果\n\n报表已按地区汇总，销售额与上季度相比有所增长，以下是需要关注的问题：\n\n"
        "- 华东区第二个月的数据缺少三天的记录\n- 退货金额在两张表中不一致，差额为 {} 元\n"
        "- 新客户的统计口径与去年不同\n\n**建议**：先核对退货明细，再补齐缺失的日期。{}",
        t, t * 37 % 1000, t == turns ? fmt::format("{}全部完成", name) : std::string());
    out += line({{"timestamp", timestamp(s + 2)},
                 {"type", "event_msg"},
                 {"payload", {{"type", "agent_message"}, {"message", reply}}}});
    out += line(
        {{"timestamp", timestamp(s + 2)},
         {"type", "response_item"},
         {"payload",
          {{"type", "message"}, {"role", "assistant"}, {"content", {{{"type", "output_text"}, {"text", reply}}}}}}});
    out += line({{"timestamp", timestamp(s + 3)},
                 {"type", "event_msg"},
                 {"payload", {{"type", "task_complete"}, {"last_agent_message", reply}}}});
  }
  std::ofstream(rollout, std::ios::app) << out;
}

struct Figures {
  double open_gap = 0, shown = 0, wheel_gap = 0, wheel_frames = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

class LongConversationBench : public e2e::AppE2E {
 protected:
  LongConversationBench() : AppE2E("velquor-long-conversation-bench") {}

  // A task made through the engine, its records written as the engine writes them.
  std::string recorded_task(const std::string& name, int turns) {
    const fs::path workspace = dir / ("work-" + std::to_string(turns));
    fs::create_directories(workspace);
    const Json created = call("morvanta_new_session", {{"directory", workspace.string()}});
    EXPECT_TRUE(created.contains("ok")) << created;
    if (!created.contains("ok")) return {};
    write_turns(created["ok"].value("rolloutPath", ""), name, turns);
    return created["ok"]["conversationId"];
  }

  Json watch() {
    const Json w = wait_for(
        "const w = window.__benchWatch; if (!w) return null; return {...w, marks: "
        "performance.getEntriesByType('mark').map((m) => [m.name, Math.round(m.startTime - w.pressed)]), acc: "
        "window.__acc ?? {}};",
        5s);
    if (std::getenv("VELQUOR_BENCH_TRACE"))
      std::printf("  gaps %s\n  marks %s\n  acc %s\n", w["gaps"].dump().c_str(), w["marks"].dump().c_str(),
                  w["acc"].dump().c_str());
    return w;
  }

  // Opens the task whose first prompt begins with `name` from the task list and reads it with the wheel.
  Figures open_and_wheel(const std::string& name) {
    Figures f;
    const std::string last_words = name + "全部完成";
    EXPECT_TRUE(session->execute(kWatchOpen, Json::array({last_words})));
    std::optional<Profile> profile;
    if (name == "长任务") profile.emplace("open");
    const bool pressed = e2e::press(*session, {"button", first_prompt(name, 1), "nav[aria-label=任务侧边栏]"}, 30s);
    EXPECT_TRUE(pressed) << name;
    if (!pressed) return f;
    const Json shown = wait_for("const w = window.__benchWatch; return w && w.shown !== null ? w.shown : null;", 120s);
    EXPECT_TRUE(shown.is_number()) << name << ": the last message never showed";
    if (!shown.is_number()) return f;
    std::this_thread::sleep_for(1s);
    const Json opened = watch();
    f.open_gap = opened.value("longest", 0.0);
    f.shown = opened.value("shown", 0.0);
    profile.reset();
    if (name == "长任务") profile.emplace("wheel");

    EXPECT_TRUE(session->execute(kWatchNow));
    EXPECT_TRUE(e2e::turn_wheel(*session, "[role=log]", e2e::kWheelUp, kWheelNotches));
    std::this_thread::sleep_for(1s);
    profile.reset();
    const Json wheeled = watch();
    f.wheel_gap = wheeled.value("longest", 0.0);
    f.wheel_frames = wheeled.value("frames", 0.0);
    const Json moved = wait_for("return document.querySelector('[role=log]')?.scrollTop ?? null;", 5s);
    std::printf(
        "%-6s open: longest frame gap %7.0f ms, last message after %7.0f ms; wheel: longest gap %6.0f ms, "
        "%4.0f frames (scrolled from %.0f to %s)\n",
        name.c_str(), f.open_gap, f.shown, f.wheel_gap, f.wheel_frames, wheeled.value("top", 0.0),
        moved.dump().c_str());
    std::fflush(stdout);
    return f;
  }
};

TEST_F(LongConversationBench, OpenAndWheelAgainstATwoMessageTask) {
  sign_in_stored();
  wait_for_engine();
  ASSERT_FALSE(recorded_task("短任务", 1).empty());
  ASSERT_FALSE(recorded_task("八条任务", 4).empty());
  ASSERT_FALSE(recorded_task("长任务", kLongMessages / 2).empty());
  // The next start lists both tasks from the engine's records.
  restart_program();
  wait_for_engine();
  ASSERT_TRUE(e2e::resize_window(*session, e2e::kWindowSizes[0]));

  std::vector<Figures> small, eight, large;
  const char* rounds_given = std::getenv("VELQUOR_BENCH_ROUNDS");
  const int rounds = rounds_given ? std::max(1, std::atoi(rounds_given)) : kRounds;
  for (int round = 0; round < rounds; ++round) {
    small.push_back(open_and_wheel("短任务"));
    if (HasFailure()) return;
    eight.push_back(open_and_wheel("八条任务"));
    if (HasFailure()) return;
    large.push_back(open_and_wheel("长任务"));
    if (HasFailure()) return;
  }
  auto of = [](const std::vector<Figures>& all, double Figures::*member) {
    std::vector<double> values;
    for (const auto& f : all) values.push_back(f.*member);
    return median(values);
  };
  const double open_ratio = of(large, &Figures::open_gap) / std::max(1.0, of(small, &Figures::open_gap));
  const double shown_ratio = of(large, &Figures::shown) / std::max(1.0, of(small, &Figures::shown));
  const double wheel_ratio = of(large, &Figures::wheel_gap) / std::max(1.0, of(eight, &Figures::wheel_gap));
  std::printf("\nmedians of %d rounds (5,000 messages / 2 messages; the wheel / 8 messages):\n", rounds);
  std::printf("  open:  longest frame gap %.0f / %.0f ms = %.2fx (target at most 1.5x)\n",
              of(large, &Figures::open_gap), of(small, &Figures::open_gap), open_ratio);
  std::printf("  open:  last message shown %.0f / %.0f ms = %.2fx\n", of(large, &Figures::shown),
              of(small, &Figures::shown), shown_ratio);
  std::printf("  wheel: longest frame gap %.0f / %.0f ms = %.2fx (target at most 2x), frames %.0f / %.0f\n",
              of(large, &Figures::wheel_gap), of(eight, &Figures::wheel_gap), wheel_ratio,
              of(large, &Figures::wheel_frames), of(eight, &Figures::wheel_frames));
  std::printf("         (over 2 messages, which do not scroll: longest gap %.0f ms, %.0f frames)\n",
              of(small, &Figures::wheel_gap), of(small, &Figures::wheel_frames));
}

}  // namespace
}  // namespace velquor::testing
