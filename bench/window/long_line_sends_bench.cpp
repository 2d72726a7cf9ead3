// Sends in a task that holds a reply of one 20 MiB line, in the real window, against the same
// sends in a task whose first reply is short, in the same run. For each of the sends after that
// first reply the page notes, from the press of 发送 until a second after the reply shows, the
// longest time between two of its frames. Prints each round and, per send, the medians and the
// long task's as ratios to the short one's: a send should cost the same whatever the task held.
//
// Run inside a virtual desktop:
//   tests/support/with-desktop build/bin/velquor_long_line_sends_bench
// VELQUOR_BENCH_ROUNDS=<n> runs n rounds instead of three; VELQUOR_BENCH_TRACE=1 prints after each
// send `window.__acc`, which each send empties first: a page built for a look may add up there
// what a send's parts cost (name → [calls, ms, longest ms]). With VELQUOR_BENCH_PROFILE=<folder>
// it records `perf record -g` of the program and its web processes during the first send after
// the long line (first-send-<round>.data).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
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

using namespace std::chrono_literals;

constexpr int kRounds = 3;
constexpr int kSends = 5;

// Whether the turn has ended (the send button is back and no progress shows) with `arguments[0]`
// in the conversation.
constexpr const char* kAnswered = R"(
const log = document.querySelector('[role=log]');
const ended = !!log && !log.querySelector('[data-progress]') &&
  Array.from(document.querySelectorAll('button')).some((b) => b.getAttribute('aria-label') === '发送');
return ended && Array.from(log.querySelectorAll('[data-markdown]'))
  .some((b) => (b.textContent ?? '').includes(arguments[0])) ? true : null;
)";

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

class LongLineSendsBench : public e2e::AppE2E {
 protected:
  LongLineSendsBench() : AppE2E("velquor-long-line-sends-bench") {}

  bool send(const std::string& prompt, const std::string& answer) {
    if (!type_prompt(prompt)) return false;
    if (!e2e::press(*session, {"button", "发送"})) return false;
    return wait_for_answer(answer);
  }
  bool wait_for_answer(const std::string& answer) {
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < until) {
      const auto answered = session->execute(kAnswered, Json::array({answer}));
      if (answered && *answered == true) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // A new task whose first prompt is `first`, then `kSends` sends, each measured.
  std::vector<double> task(const std::string& name, const std::string& first, const std::string& first_answer,
                           int round) {
    std::vector<double> gaps;
    EXPECT_FALSE(open_new_task_in(dir / fmt::format("work-{}-{}", name, round)).empty());
    EXPECT_TRUE(send(first, first_answer)) << name << ": the first reply never showed";
    if (HasFailure()) return gaps;
    std::this_thread::sleep_for(2s);
    for (int i = 1; i <= kSends; ++i) {
      const std::string prompt = fmt::format("第{}次追问", i);
      EXPECT_TRUE(session->execute(e2e::page_script("long_reply_frames.js")));
      session->execute("window.__acc = {}; return true;");
      std::optional<bench::Profile> profile;
      if (name == "long" && i == 1) profile.emplace(fmt::format("first-send-{}", round + 1));
      EXPECT_TRUE(send(prompt, "Echo: " + prompt)) << name << ": send " << i << " was not answered";
      if (HasFailure()) return gaps;
      std::this_thread::sleep_for(1s);
      profile.reset();
      const auto longest = session->execute("return window.__longestFrame;");
      gaps.push_back(longest && longest->is_number() ? longest->get<double>() : 0);
      std::printf("%-5s send %d: longest frame gap %6.0f ms\n", name.c_str(), i, gaps.back());
      if (std::getenv("VELQUOR_BENCH_TRACE")) {
        const auto a = session->execute("return window.__acc ?? {};");
        if (a) std::printf("  acc %s\n", a->dump().c_str());
      }
      std::fflush(stdout);
    }
    return gaps;
  }
};

TEST_F(LongLineSendsBench, SendsAfterATwentyMebibyteLineAgainstSendsAfterAShortReply) {
  sign_in_stored();
  wait_for_engine();
  ASSERT_TRUE(e2e::resize_window(*session, e2e::kWindowSizes[0]));
  const char* rounds_given = std::getenv("VELQUOR_BENCH_ROUNDS");
  const int rounds = rounds_given ? std::max(1, std::atoi(rounds_given)) : kRounds;
  std::vector<std::vector<double>> long_gaps(kSends), short_gaps(kSends);
  for (int round = 0; round < rounds; ++round) {
    std::printf("round %d\n", round + 1);
    const auto with_line = task("long", "[[bigline 20]] 把大文件打印出来", "After the big line.", round);
    const auto without = task("short", "先打个招呼", "Echo: 先打个招呼", round);
    if (HasFailure()) return;
    for (int i = 0; i < kSends; ++i) {
      long_gaps[i].push_back(with_line[i]);
      short_gaps[i].push_back(without[i]);
    }
  }
  std::printf("\nmedians of %d rounds (after a 20 MiB line / after a short reply):\n", rounds);
  for (int i = 0; i < kSends; ++i) {
    const double a = median(long_gaps[i]), b = median(short_gaps[i]);
    std::printf("  send %d: longest frame gap %.0f / %.0f ms = %.2fx\n", i + 1, a, b, a / std::max(1.0, b));
  }
}

}  // namespace
}  // namespace velquor::testing
