// Replies with many output files in the real window: a reply that announces 200 files against one
// that announces 20, in the same run. Each round sends both to tasks of their own and notes, from
// the send on, the longest time between two of the page's frames until a second after the last
// card in view is drawn, and the time to that card (the arrival); then opens each task from the task list
// (after a task of one short reply, which is not measured) and notes the same from the press on
// (the opening). Prints each round and the medians, the 200-file reply's as ratios to the 20's.
//
// Run inside a virtual desktop:
//   tests/support/with-desktop build/bin/velquor_output_cards_bench
// VELQUOR_BENCH_ROUNDS=<n> runs n rounds instead of five; VELQUOR_BENCH_TRACE=1 prints the gaps
// between frames longer than 40 ms (where they began and how long they lasted) for each step, and
// `window.__acc`, which each step empties first: a page built for a look may add up there what a
// step's parts cost (name → [calls, ms, longest ms]). With VELQUOR_BENCH_PROFILE=<folder> it also
// records `perf record -g` of the program and its web processes while the 200-file reply arrives
// (arrival-<round>.data); with JSC_useJITDump=1 JSC_jitDumpDirectory=<folder> as well,
// `perf inject --jit` names the page's compiled functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRounds = 5;
constexpr int kFew = 20;
constexpr int kMany = 200;

// Watches the page's frames from the next press on (or at once with arguments[1]): the longest
// gap between frames, and the time to the first frame in which the log holds the places of
// arguments[0] output cards and shows a drawn card in each place within its view.
constexpr const char* kWatch = R"(
const [cards, now] = arguments;
window.__acc = {};
const w = window.__benchWatch = {longest: 0, frames: 0, pressed: null, shown: null, gaps: []};
let last = null;
// The reply holds a place for each of its cards, and every place in the log's view holds its card.
const shown = () => {
  const log = document.querySelector('[role=log]');
  const places = log ? Array.from(log.querySelectorAll('[data-output-card]')) : [];
  if (places.length !== cards) return false;
  const view = log.getBoundingClientRect();
  return places.every((place) => {
    const box = place.getBoundingClientRect();
    return box.bottom <= view.top || box.top >= view.bottom ||
      place.querySelector('button[aria-label^="预览 "]') !== null;
  });
};
const start = () => { if (w.pressed === null) { w.pressed = performance.now(); last = w.pressed; } };
if (now) start(); else window.addEventListener('pointerdown', start, {capture: true, once: true});
const tick = (t) => {
  if (window.__benchWatch !== w) return;
  if (last !== null) {
    if (t - last > 40) w.gaps.push([Math.round(last - w.pressed), Math.round(t - last)]);
    w.longest = Math.max(w.longest, t - last); w.frames += 1; last = t;
  }
  if (w.pressed !== null && w.shown === null && shown()) w.shown = t - w.pressed;
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
return true;
)";

// Marks the first task row of the task list's workspace group named arguments[0] for the press.
constexpr const char* kMarkRow = R"(
const group = Array.from(document.querySelectorAll('nav[aria-label=任务侧边栏] section'))
  .find((s) => s.getAttribute('aria-label') === arguments[0]);
const row = group ? group.querySelector('li button') : null;
if (!row) return null;
row.setAttribute('data-bench-row', arguments[0]);
return true;
)";

struct Figures {
  double gap = 0, shown = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

class OutputCardsBench : public e2e::AppE2E {
 protected:
  OutputCardsBench() : AppE2E("velquor-output-cards-bench") {}

  // A folder of `count` small files with names of some length, as a report run leaves them.
  fs::path outputs(int count) {
    const fs::path folder = dir / fmt::format("outputs-{}", count);
    fs::create_directories(folder);
    for (int i = 1; i <= count; ++i)
      std::ofstream(folder / fmt::format("季度报表-{:03}-华东区销售明细.csv", i)) << "地区,销售额\n华东," << i << "\n";
    return folder;
  }

  Figures watched(const std::string& what, int cards) {
    Figures f;
    const Json shown = wait_for("const w = window.__benchWatch; return w && w.shown !== null ? w.shown : null;", 180s);
    EXPECT_TRUE(shown.is_number()) << what << ": the last card never showed";
    if (!shown.is_number()) return f;
    std::this_thread::sleep_for(1s);
    const Json w = wait_for("return {...window.__benchWatch, acc: window.__acc ?? {}};", 5s);
    if (std::getenv("VELQUOR_BENCH_TRACE"))
      std::printf("  gaps %s\n  acc %s\n", w["gaps"].dump().c_str(), w["acc"].dump().c_str());
    f.gap = w.value("longest", 0.0);
    f.shown = w.value("shown", 0.0);
    std::printf("%-8s %3d cards: longest frame gap %6.0f ms, last card after %6.0f ms\n", what.c_str(), cards, f.gap,
                f.shown);
    std::fflush(stdout);
    return f;
  }

  // Sends a prompt asking for `cards` output files to a new task in the folder work-<cards>-<round>;
  // answers the task's id.
  std::string arrive(const std::string& name, const fs::path& folder, int cards, int round, Figures& figures) {
    const std::string id = open_new_task_in(dir / fmt::format("work-{}-{}", cards, round));
    EXPECT_FALSE(id.empty());
    if (id.empty()) return {};
    EXPECT_TRUE(session->execute(kWatch, Json::array({cards, true})));
    std::optional<bench::Profile> profile;
    if (cards == kMany) profile.emplace(fmt::format("arrival-{}", round + 1));
    const Json sent =
        call("morvanta_send_message",
             {{"sessionId", id},
              {"parts", Json::array({{{"type", "text"}, {"text", name + " [[artifacts " + folder.string() + "]]"}}})}});
    EXPECT_EQ(sent, (Json{{"ok", nullptr}}));
    figures = watched("arrival", cards);
    return id;
  }

  // Presses the task of the workspace folder `folder` in the task list.
  bool press_task(const std::string& folder) {
    EXPECT_EQ(wait_for(kMarkRow, Json::array({folder})), true) << folder;
    return e2e::press(*session, {"[data-bench-row=\"" + folder + "\"]", "", "nav[aria-label=任务侧边栏]"}, 30s);
  }

  // Opens the task of the workspace folder `folder` from the task list, once the neutral task is shown.
  Figures open(const std::string& folder, int cards) {
    EXPECT_TRUE(press_task("work-neutral"));
    EXPECT_NE(wait_for("return document.querySelectorAll('[role=log] button[aria-label^=\"预览 \"]').length === 0 "
                       "&& document.querySelector('[role=log]')?.textContent.includes('空白对照') ? true : null;",
                       60s),
              nullptr);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(wait_for(kMarkRow, Json::array({folder})), true) << folder;
    EXPECT_TRUE(session->execute(kWatch, Json::array({cards, false})));
    EXPECT_TRUE(e2e::press(*session, {"[data-bench-row=\"" + folder + "\"]", "", "nav[aria-label=任务侧边栏]"}, 30s));
    return watched("opening", cards);
  }

  Json wait_for(const std::string& body, const Json& args, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const auto answer = session->execute(body, args);
      if (answer && !answer->is_null()) return *answer;
      std::this_thread::sleep_for(100ms);
    }
    return nullptr;
  }
  using AppE2E::wait_for;
};

TEST_F(OutputCardsBench, TwoHundredCardsAgainstTwenty) {
  sign_in_stored();
  wait_for_engine();
  ASSERT_TRUE(e2e::resize_window(*session, e2e::kWindowSizes[0]));
  const fs::path few = outputs(kFew), many = outputs(kMany);

  const std::string neutral = open_new_task_in(dir / "work-neutral");
  ASSERT_FALSE(neutral.empty());
  ASSERT_EQ(call("morvanta_send_message",
                 {{"sessionId", neutral}, {"parts", Json::array({{{"type", "text"}, {"text", "空白对照 你好"}}})}}),
            (Json{{"ok", nullptr}}));

  const char* rounds_given = std::getenv("VELQUOR_BENCH_ROUNDS");
  const int rounds = rounds_given ? std::max(1, std::atoi(rounds_given)) : kRounds;
  std::vector<Figures> arrive_few, arrive_many, open_few, open_many;
  for (int round = 0; round < rounds; ++round) {
    std::printf("round %d\n", round + 1);
    Figures f;
    ASSERT_FALSE(arrive("二十个文件", few, kFew, round, f).empty());
    arrive_few.push_back(f);
    ASSERT_FALSE(arrive("两百个文件", many, kMany, round, f).empty());
    arrive_many.push_back(f);
    // The tasks of the first round, opened again in every round.
    open_few.push_back(open("work-20-0", kFew));
    if (HasFailure()) return;
    open_many.push_back(open("work-200-0", kMany));
    if (HasFailure()) return;
  }
  auto of = [](const std::vector<Figures>& all, double Figures::*member) {
    std::vector<double> values;
    for (const auto& f : all) values.push_back(f.*member);
    return median(values);
  };
  auto ratio = [&](const std::vector<Figures>& many_, const std::vector<Figures>& few_, double Figures::*member) {
    return of(many_, member) / std::max(1.0, of(few_, member));
  };
  std::printf("\nmedians of %d rounds (200 cards / 20 cards):\n", rounds);
  std::printf("  arrival: longest frame gap %.0f / %.0f ms = %.2fx (target at most 2x)\n",
              of(arrive_many, &Figures::gap), of(arrive_few, &Figures::gap),
              ratio(arrive_many, arrive_few, &Figures::gap));
  std::printf("  arrival: last card shown   %.0f / %.0f ms = %.2fx\n", of(arrive_many, &Figures::shown),
              of(arrive_few, &Figures::shown), ratio(arrive_many, arrive_few, &Figures::shown));
  std::printf("  opening: longest frame gap %.0f / %.0f ms = %.2fx (target at most 2x)\n", of(open_many, &Figures::gap),
              of(open_few, &Figures::gap), ratio(open_many, open_few, &Figures::gap));
  std::printf("  opening: last card shown   %.0f / %.0f ms = %.2fx\n", of(open_many, &Figures::shown),
              of(open_few, &Figures::shown), ratio(open_many, open_few, &Figures::shown));
}

}  // namespace
}  // namespace velquor::testing
