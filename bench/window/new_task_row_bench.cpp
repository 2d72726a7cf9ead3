// A new task's row in the real window, with 2,000 recorded tasks against 3: the engine's records
// of the earlier tasks are written as the engine writes them, the program starts and lists them,
// and the person starts a new task from the home page. For each round the page notes the time
// from the press on 发送 to the first frame in which the new task's row shows, selected, in the
// task list open to its full width (the send folds the list away; the person opens it again at
// once); the engine's trace gives the listings asked for from the press until 5 s after the
// reply, and again for a second message in the same task. The two sizes alternate, each after a
// fresh start, in the same run; prints each round and the medians, the 2,000 tasks' as a ratio
// to the 3 tasks'.
//
// Run inside a virtual desktop:
//   tests/support/with-desktop build/bin/velquor_new_task_row_bench
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_window.hpp"
#include "support/recorded_tasks.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRounds = 5;
constexpr int kFew = 3;
constexpr int kMany = 2000;

// From the next press on: the time to the first frame showing the selected task row inside the
// task list opened to its full width, and to the press that opened the folded list again.
constexpr const char* kWatch = R"(
const w = window.__benchWatch = {pressed: null, shown: null, reopened: null, longest: 0};
let last = null;
window.addEventListener('pointerdown', () => {
  if (w.pressed === null) w.pressed = performance.now();
  else if (w.reopened === null && w.shown === null) w.reopened = performance.now() - w.pressed;
}, {capture: true});
const tick = (now) => {
  if (window.__benchWatch !== w) return;
  if (w.pressed !== null && w.shown === null) {
    w.longest = Math.max(w.longest, now - (last ?? w.pressed));
    last = now;
    const b = document.querySelector('nav[aria-label=任务侧边栏] li > button[aria-current=page]');
    const r = b && b.getBoundingClientRect();
    const f = document.querySelector('[data-testid=task-sidebar-frame]')?.getBoundingClientRect();
    const open = f && r && f.width >= 259 && f.right >= r.right;
    if (open && r.width > 0 && r.top >= 0 && r.bottom <= innerHeight) w.shown = now - w.pressed;
  }
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
return true;
)";

struct Round {
  double shown = 0, longest_gap = 0, listings = 0, follow_up_listings = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

class NewTaskRowBench : public e2e::AppE2E {
 protected:
  NewTaskRowBench() : AppE2E("velquor-new-task-row-bench") {
    ::setenv("MORVANTA_STANDIN_TRACE", trace_path().c_str(), 1);
  }
  void TearDown() override {
    AppE2E::TearDown();
    ::unsetenv("MORVANTA_STANDIN_TRACE");
  }

  // Every line the stand-in engine reads, one a line.
  fs::path trace_path() const { return dir / "engine-trace.jsonl"; }
  std::uintmax_t trace_size() const {
    std::error_code ec;
    const auto size = fs::file_size(trace_path(), ec);
    return ec ? 0 : size;
  }
  // The listings the engine was asked for since `from` (a listing's first page has no cursor),
  // and the pages read in all.
  std::pair<int, int> listings_since(std::uintmax_t from) const {
    std::ifstream in(trace_path());
    in.seekg(static_cast<std::streamoff>(from));
    std::string line;
    int listings = 0, pages = 0;
    while (std::getline(in, line)) {
      const Json request = Json::parse(line, nullptr, false);
      if (!request.is_object() || request.value("method", "") != "listConversations") continue;
      ++pages;
      const Json params = request.value("params", Json::object());
      if (!params.contains("cursor") || params["cursor"].is_null()) ++listings;
    }
    return {listings, pages};
  }

  fs::path sessions_root() const {
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "") / ".velquor" / ".morvanta" / "sessions";
  }
  fs::path few_day() const { return sessions_root() / "2026" / "01" / "04"; }
  fs::path many_day() const { return sessions_root() / "2026" / "01" / "05"; }
  fs::path parked() const { return dir / "parked-many"; }

  // The engine's records of `count` earlier tasks in `day`, each begun in `workspace` with one prompt.
  static void write_tasks(const fs::path& day, const fs::path& workspace, int first, int count) {
    fs::create_directories(day);
    fs::create_directories(workspace);
    for (int i = first; i < first + count; ++i) {
      const std::string id = fmt::format("0f0f0f0f-0000-4000-8000-{:012}", i);
      const std::string at =
          fmt::format("2026-01-{:02}T{:02}:{:02}:{:02}.000Z", i < kFew ? 4 : 5, i / 3600 % 24, i / 60 % 60, i % 60);
      write_recorded_task(day, id, at, workspace, fmt::format("旧任务 {}", i));
    }
  }

  // Leaves exactly the recorded tasks of the size measured next: the new tasks of earlier rounds go.
  void arrange(bool many) {
    std::vector<fs::path> spent;
    for (const auto& entry : fs::recursive_directory_iterator(sessions_root())) {
      if (!entry.is_regular_file() || entry.path().extension() != ".jsonl") continue;
      const fs::path day = entry.path().parent_path();
      if (day != few_day() && day != many_day()) spent.push_back(entry.path());
    }
    fs::create_directories(dir / "spent");
    for (const auto& path : spent) fs::rename(path, dir / "spent" / path.filename());
    if (many && fs::exists(parked())) fs::rename(parked(), many_day());
    if (!many && fs::exists(many_day())) fs::rename(many_day(), parked());
  }

  // Waits for the `count`th reply of the open task and for its turn to end.
  bool wait_for_reply(int count) {
    return wait_for(
               "const log = document.querySelector('[role=log]');"
               "return log && log.textContent.split('Echo:').length > " +
                   std::to_string(count) + " && !document.querySelector('button[aria-label=停止生成]') ? true : null;",
               120s) == true;
  }

  // After a fresh start with `tasks` recorded tasks: the first send of a new task to its row,
  // then a second send in that task.
  Round first_send_to_row(int tasks, int round) {
    arrange(tasks == kMany);
    restart_program();
    wait_for_engine();
    if (HasFailure()) return {};
    EXPECT_TRUE(e2e::resize_window(*session, e2e::kWindowSizes[0]));
    const std::string group = tasks == kMany ? "many" : "few";
    const Json listed =
        wait_for("return document.querySelector('section[aria-label=\"" + group + "\"] li') ? true : null;", 120s);
    EXPECT_EQ(listed, true) << "the recorded tasks never showed";
    if (listed != true) return {};
    // What the start lists has come in; the person reads the list a moment before writing.
    std::this_thread::sleep_for(2s);

    EXPECT_TRUE(type_prompt(fmt::format("写一份第{}轮的周报", round + 1)));
    EXPECT_EQ(session->execute(kWatch).value_or(Json()), true);
    const std::uintmax_t traced = trace_size();
    EXPECT_TRUE(e2e::press(*session, {"button", "发送"}));
    if (HasFailure()) return {};
    // The person opens the folded list again as soon as it folds, until the row shows.
    const auto end = std::chrono::steady_clock::now() + 120s;
    Json shown;
    while (std::chrono::steady_clock::now() < end) {
      shown = session->execute("return window.__benchWatch.shown;").value_or(Json());
      if (shown.is_number()) break;
      const Json folded =
          session->execute("return !!document.querySelector('button[aria-label=展开侧边栏]');").value_or(Json());
      if (folded == true) e2e::press(*session, {"button", "展开侧边栏"}, 2s);
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(shown.is_number()) << tasks << " tasks: the new task's row never showed";
    if (!shown.is_number()) return {};
    // The reply comes and the turn ends; the listings asked for meanwhile are counted.
    EXPECT_TRUE(wait_for_reply(1)) << "the reply never came";
    std::this_thread::sleep_for(5s);
    const auto [listings, pages] = listings_since(traced);

    // A second message in the task: its row was listed by now.
    EXPECT_TRUE(type_prompt("再补充一下"));
    const std::uintmax_t follow_up = trace_size();
    EXPECT_TRUE(e2e::press(*session, {"button", "发送"}));
    EXPECT_TRUE(wait_for_reply(2)) << "the second reply never came";
    std::this_thread::sleep_for(5s);
    const auto [follow_up_listings, follow_up_pages] = listings_since(follow_up);
    const Json reopened = session->execute("return window.__benchWatch.reopened;").value_or(Json());
    const Json longest = session->execute("return window.__benchWatch.longest;").value_or(Json(0));
    std::printf(
        "%5d tasks, round %d: row shown %6.0f ms after the send (list opened again at %s ms, longest frame gap "
        "%4.0f ms); listings: %d (%d pages) from the send on, %d (%d pages) from a second send on\n",
        tasks, round + 1, shown.get<double>(),
        reopened.is_number() ? fmt::format("{:.0f}", reopened.get<double>()).c_str() : "-", longest.get<double>(),
        listings, pages, follow_up_listings, follow_up_pages);
    std::fflush(stdout);
    return {shown.get<double>(), longest.get<double>(), double(listings), double(follow_up_listings)};
  }
};

TEST_F(NewTaskRowBench, FirstSendRowAmongTwoThousandAgainstThree) {
  sign_in_stored();
  wait_for_engine();
  write_tasks(few_day(), dir / "few", 0, kFew);
  write_tasks(many_day(), dir / "many", kFew, kMany - kFew);

  std::vector<Round> few, many;
  for (int round = 0; round < kRounds; ++round) {
    few.push_back(first_send_to_row(kFew, round));
    if (HasFailure()) return;
    many.push_back(first_send_to_row(kMany, round));
    if (HasFailure()) return;
  }
  auto of = [](const std::vector<Round>& all, double Round::*member) {
    std::vector<double> values;
    for (const auto& r : all) values.push_back(r.*member);
    return median(values);
  };
  const double ratio = of(many, &Round::shown) / std::max(1.0, of(few, &Round::shown));
  std::printf("\nmedians of %d rounds (%d tasks / %d tasks):\n", kRounds, kMany, kFew);
  std::printf("  first send to the new row: %.0f / %.0f ms = %.2fx (target at most 1.5x)\n", of(many, &Round::shown),
              of(few, &Round::shown), ratio);
  std::printf("  longest frame gap until the row shows: %.0f / %.0f ms\n", of(many, &Round::longest_gap),
              of(few, &Round::longest_gap));
  std::printf("  listings from the first send to 5 s after its reply: %.0f / %.0f\n", of(many, &Round::listings),
              of(few, &Round::listings));
  std::printf("  listings from a second send to 5 s after its reply: %.0f / %.0f\n",
              of(many, &Round::follow_up_listings), of(few, &Round::follow_up_listings));
}

}  // namespace
}  // namespace velquor::testing
