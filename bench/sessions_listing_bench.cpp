// Listing 3,000 sessions whose rollout files hold 1 GiB in all, against `cat` of the same
// bytes in the same run: the first listing (nothing cached: every rollout is scanned for
// its last user message), a repeat listing (unchanged files are known by their size and
// last-write time), and a listing after one message was sent (one rollout grew by a turn).
// Beside them, the engine's pages alone (every page of its conversation list asked for and
// read, nothing more): what a listing cannot do without, since only the engine knows which
// conversations there are now. And what a listing costs the person meanwhile: the time an approval answer (or a message
// sent, which takes the engine the same way first) waits while a listing runs, against the
// same answer alone. The engine is the stand-in, paging its conversation list (200 a page)
// from its scenario file. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "commands/morvanta/sessions.hpp"
#include "morvanta/client.hpp"
#include "morvanta/methods.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using velquor::commands::morvanta::MorvantaState;

constexpr int kSessions = 3000;
constexpr std::uint64_t kTotalBytes = 1ull << 30;

std::string timestamp(int second) {
  return fmt::format("2026-12-{:02}T{:02}:{:02}:{:02}.{:03}Z", 1 + second / 86400 % 28, second / 3600 % 24,
                     second / 60 % 60, second % 60, second % 1000);
}

// One rollout as the engine writes it: a session_meta line, then turns of user records,
// reasoning, command output and the assistant's reply, until the file reaches `size`.
void write_rollout(const fs::path& path, const std::string& id, const std::string& cwd, std::uint64_t size,
                   std::mt19937& random) {
  std::string out;
  out.reserve(size + 65536);
  out += Json{{"timestamp", timestamp(0)},
              {"type", "session_meta"},
              {"payload", {{"id", id}, {"timestamp", timestamp(0)}, {"cwd", cwd}, {"originator", "bench"}}}}
             .dump() +
         "\n";
  const std::string filler = "The report compares the quarterly figures and lists the open questions. ";
  int second = 10;
  while (out.size() < size) {
    const std::string prompt = "Please summarise the attached spreadsheet, turn " + std::to_string(second);
    out += Json{{"timestamp", timestamp(second)},
                {"type", "response_item"},
                {"payload",
                 {{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_text"}, {"text", prompt}}}}}}}
               .dump() +
           "\n";
    out += Json{{"timestamp", timestamp(second)},
                {"type", "event_msg"},
                {"payload", {{"type", "user_message"}, {"message", prompt}, {"images", Json::array()}}}}
               .dump() +
           "\n";
    out += Json{{"timestamp", timestamp(second + 1)},
                {"type", "event_msg"},
                {"payload", {{"type", "task_started"}, {"model_context_window", 128000}}}}
               .dump() +
           "\n";
    std::string output;
    const int rows = 200 + static_cast<int>(random() % 300);
    for (int r = 0; r < rows; ++r)
      output += fmt::format("row {:5} | {:10} | {:12.2f} | ok\n", r, random() % 100000, r * 3.25);
    out += Json{{"timestamp", timestamp(second + 2)},
                {"type", "event_msg"},
                {"payload",
                 {{"type", "exec_command_end"},
                  {"call_id", "call_" + std::to_string(second)},
                  {"exit_code", 0},
                  {"aggregated_output", output}}}}
               .dump() +
           "\n";
    std::string reply;
    const int sentences = 20 + static_cast<int>(random() % 60);
    for (int s = 0; s < sentences; ++s) reply += filler;
    if (random() % 3 == 0) reply += "The user can open the file from the card below.";
    out +=
        Json{{"timestamp", timestamp(second + 3)},
             {"type", "response_item"},
             {"payload",
              {{"type", "message"}, {"role", "assistant"}, {"content", {{{"type", "output_text"}, {"text", reply}}}}}}}
            .dump() +
        "\n";
    out += Json{{"timestamp", timestamp(second + 3)},
                {"type", "event_msg"},
                {"payload", {{"type", "task_complete"}, {"last_agent_message", reply}}}}
               .dump() +
           "\n";
    second += 60;
  }
  std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
}

struct Fixture {
  fs::path root;
  fs::path file_list;
  std::uint64_t bytes = 0;
  std::shared_ptr<MorvantaState> state;
  velquor::commands::session_title::SessionTitleState titles;
  std::shared_ptr<velquor::morvanta::MorvantaClient> client;
  std::vector<fs::path> rollouts;
};

Fixture& fixture() {
  static Fixture* f = [] {
    auto* f = new Fixture;
    char pattern[] = "/tmp/velquor-sessions-bench.XXXXXX";
    f->root = mkdtemp(pattern);
    setenv("HOME", (f->root / "home").c_str(), 1);
    const fs::path session_root = f->root / "home" / "Velquor" / "workspace" / "session-directories";
    const fs::path rollouts = f->root / "home" / ".velquor" / ".morvanta" / "sessions";
    fs::create_directories(rollouts);
    std::mt19937 random(7);
    Json items = Json::array();
    std::ofstream list(f->root / "rollouts.txt");
    for (int i = 0; i < kSessions; ++i) {
      const std::string id = fmt::format("c0ffee00-0000-4000-8000-{:012}", i);
      const fs::path cwd = session_root / fmt::format("session-1797000000{:03}-{}", i % 1000, i / 1000);
      fs::create_directories(cwd);
      const fs::path rollout = rollouts / fmt::format("rollout-2026-12-01T00-00-00-{}.jsonl", id);
      write_rollout(rollout, id, cwd.string(), kTotalBytes / kSessions, random);
      f->bytes += fs::file_size(rollout);
      f->rollouts.push_back(rollout);
      list << rollout.string() << "\n";
      items.push_back({{"conversationId", id},
                       {"path", rollout.string()},
                       {"preview", "Please summarise"},
                       {"timestamp", timestamp(i)},
                       {"cwd", cwd.string()}});
    }
    f->file_list = f->root / "rollouts.txt";
    const fs::path scenario = f->root / "scenario.json";
    std::ofstream(scenario) << Json{{"conversations", items}}.dump();
    setenv("MORVANTA_STANDIN_SCENARIO", scenario.c_str(), 1);

    f->state =
        std::make_shared<MorvantaState>(session_root, std::make_shared<velquor::expert_history::ExpertHistoryStore>(
                                                          f->root / "home" / ".velquor" / "expert-history"));
    f->titles.path = f->root / "data" / "Velquor" / "session-metadata.json";
    velquor::morvanta::SpawnOptions options;
    options.access_key = [] { return std::optional<std::string>("bench"); };
    auto client = velquor::morvanta::MorvantaClient::spawn(
        {{"WRENFOLD", "1"}, {"MORVANTA_HOME", (f->root / "home" / ".velquor").string()}}, options);
    if (!client) {
      std::fprintf(stderr, "engine start failed: %s\n", client.error().c_str());
      std::exit(1);
    }
    f->client = *client;
    *f->state->client->lock() = f->client;
    std::fprintf(stderr, "%d rollouts, %.1f MiB\n", kSessions, static_cast<double>(f->bytes) / (1 << 20));
    return f;
  }();
  return *f;
}

void cat_all() {
  const std::string command = fmt::format("xargs -a '{}' cat > /dev/null", fixture().file_list.string());
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cat failed\n");
}

void list_once(benchmark::State& state) {
  auto listed = velquor::commands::morvanta::morvanta_list_sessions(*fixture().state, fixture().titles);
  if (!listed) {
    state.SkipWithError(listed.error().c_str());
    return;
  }
  if ((*listed)["items"].size() != kSessions) state.SkipWithError("not every session was listed");
  benchmark::DoNotOptimize(listed);
}

void BM_Cat(benchmark::State& state) {
  cat_all();  // the page cache holds the files for every measurement
  for (auto _ : state) cat_all();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().bytes));
}

// For reference: the same bytes read in this process, one file after the other.
void BM_ReadAll(benchmark::State& state) {
  std::vector<char> buffer(1 << 18);
  for (auto _ : state) {
    std::ifstream list(fixture().file_list);
    for (std::string path; std::getline(list, path);) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      while (::read(fd, buffer.data(), buffer.size()) > 0) {
      }
      ::close(fd);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().bytes));
}

void BM_ListFirst(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    fixture().state->summary_cache.lock()->clear();
    fixture().state->session_cwd_cache.lock()->clear();
    state.ResumeTiming();
    list_once(state);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().bytes));
}

void BM_ListRepeat(benchmark::State& state) {
  list_once(state);  // fills the caches
  for (auto _ : state) list_once(state);
}

// One turn of the conversation, as a message sent and answered adds it to its rollout.
void append_turn(const fs::path& rollout, int turn) {
  const std::string prompt = "Please check the totals again, turn " + std::to_string(turn);
  std::string reply;
  for (int s = 0; s < 40; ++s) reply += "The totals match the figures of the report. ";
  std::string out;
  const auto line = [&](const Json& record) { out += record.dump() + "\n"; };
  line({{"timestamp", timestamp(90000 + turn)},
        {"type", "response_item"},
        {"payload",
         {{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_text"}, {"text", prompt}}}}}}});
  line({{"timestamp", timestamp(90000 + turn)},
        {"type", "event_msg"},
        {"payload", {{"type", "user_message"}, {"message", prompt}, {"images", Json::array()}}}});
  line({{"timestamp", timestamp(90001 + turn)},
        {"type", "event_msg"},
        {"payload", {{"type", "task_complete"}, {"last_agent_message", reply}}}});
  std::ofstream(rollout, std::ios::app | std::ios::binary) << out;
}

void BM_ListAfterSend(benchmark::State& state) {
  list_once(state);  // fills the caches
  int turn = 0;
  for (auto _ : state) {
    state.PauseTiming();
    append_turn(fixture().rollouts[static_cast<std::size_t>(turn * 7) % fixture().rollouts.size()], turn);
    ++turn;
    state.ResumeTiming();
    list_once(state);
  }
}

// The engine's whole list, page by page, as a listing asks for it.
void BM_EnginePages(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t items = 0;
    std::optional<std::string> cursor;
    do {
      auto page = velquor::morvanta::list_conversations(*fixture().client, 200, cursor);
      if (!page) {
        state.SkipWithError(page.error().c_str());
        return;
      }
      items += (*page)["items"].size();
      cursor.reset();
      if (auto next = page->find("nextCursor"); next != page->end() && next->is_string()) cursor = *next;
    } while (cursor);
    if (items != kSessions) state.SkipWithError("not every session was paged");
  }
}

// What an approval answer does with the engine: takes its slot and writes the answer.
void answer_once() {
  auto slot = fixture().state->client->lock();
  benchmark::DoNotOptimize((*slot)->respond_approval(987654321, "denied"));
}

void BM_AnswerAlone(benchmark::State& state) {
  for (auto _ : state) answer_once();
}

// The same answer given while a listing runs (begun a moment before, so it is paging).
void BM_AnswerDuringListing(benchmark::State& state) {
  list_once(state);  // fills the caches: the listing is mostly its paging
  for (auto _ : state) {
    state.PauseTiming();
    std::thread listing([&] { list_once(state); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    state.ResumeTiming();
    answer_once();
    state.PauseTiming();
    listing.join();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ReadAll)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ListFirst)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ListRepeat)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ListAfterSend)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_EnginePages)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_AnswerAlone)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_AnswerDuringListing)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double cat = times_["BM_Cat"];
    if (cat > 0) {
      std::printf("cat of the rollouts = %.1f ms; first listing = %.2f x cat; repeat listing = %.3f x cat\n", cat,
                  times_["BM_ListFirst"] / cat, times_["BM_ListRepeat"] / cat);
      std::printf("(one in-process read of the same bytes = %.2f x cat)\n", times_["BM_ReadAll"] / cat);
    }
    const double first = times_["BM_ListFirst"];
    if (first > 0) {
      std::printf("listing after one send = %.3f x the first listing (%.1f ms); repeat listing = %.3f x\n",
                  times_["BM_ListAfterSend"] / first, first, times_["BM_ListRepeat"] / first);
      const double pages = times_["BM_EnginePages"];
      std::printf(
          "the engine's pages alone = %.3f x the first listing (%.1f ms); the listing's own work after a send = "
          "%.1f ms = %.3f x the first listing\n",
          pages / first, pages, times_["BM_ListAfterSend"] - pages, (times_["BM_ListAfterSend"] - pages) / first);
    }
    const double alone = times_["BM_AnswerAlone"];
    if (alone > 0) {
      std::printf("an approval answer waits %.2f ms while a listing runs = %.1f x the answer alone (%.3f ms)\n",
                  times_["BM_AnswerDuringListing"], times_["BM_AnswerDuringListing"] / alone, alone);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  fixture();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  fixture().client->close();
  std::error_code ec;
  fs::remove_all(fixture().root, ec);
  benchmark::Shutdown();
  return 0;
}
