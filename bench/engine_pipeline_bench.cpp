// Engine-to-subscriber event throughput through the real pipeline (stand-in engine child
// process, output reader, dispatcher with lifecycle updates, broadcast, lossless
// subscription), against a raw read-and-parse of the same lines from a file in the same
// run. Prints the ratio at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "support/kept_runs_reporter.hpp"
#include "morvanta/client.hpp"
#include "morvanta/jsonrpc.hpp"
#include "morvanta/methods.hpp"

namespace {

using namespace velquor::morvanta;
namespace fs = std::filesystem;

constexpr int kEvents = 20000;

struct Engine {
  fs::path root;
  std::shared_ptr<MorvantaClient> client;
  std::string conversation;
  velquor::runtime::Receiver<MorvantaEvent> events;
};

Engine& engine() {
  static Engine* e = [] {
    auto* e = new Engine;
    char pattern[] = "/tmp/velquor-bench.XXXXXX";
    e->root = mkdtemp(pattern);
    fs::create_directories(e->root / "work");
    SpawnOptions options;
    options.access_key = [] { return std::optional<std::string>("bench"); };
    auto client = MorvantaClient::spawn({{"WRENFOLD", "1"}, {"MORVANTA_HOME", (e->root / "home").string()}}, options);
    if (!client) {
      std::fprintf(stderr, "engine start failed: %s\n", client.error().c_str());
      std::exit(1);
    }
    e->client = *client;
    ConversationOverrides overrides;
    overrides.cwd = (e->root / "work").string();
    auto conversation = new_conversation(*e->client, overrides);
    if (!conversation) {
      std::fprintf(stderr, "new conversation failed: %s\n", conversation.error().c_str());
      std::exit(1);
    }
    e->conversation = conversation->conversation_id;
    // Without a listener the engine sends no events and the bench would wait for ever.
    if (auto listener = add_conversation_listener(*e->client, e->conversation); !listener) {
      std::fprintf(stderr, "adding the conversation listener failed: %s\n", listener.error().c_str());
      std::exit(1);
    }
    e->events = e->client->subscribe_events_lossless();
    return e;
  }();
  return *e;
}

// A turn of the bench's conversation with that prompt.
SendUserTurnParams turn_params(const Engine& e, const std::string& prompt) {
  return {e.conversation,
          {{"text", {{"text", prompt}}}},
          (e.root / "work").string(),
          "on-request",
          Json{{"mode", "danger-full-access"}},
          "wrenfold1.0",
          std::nullopt,
          "auto"};
}

void BM_EnginePipeline(benchmark::State& state) {
  auto& e = engine();
  const auto params = turn_params(e, "[[flood " + std::to_string(kEvents) + "]]");
  std::int64_t received = 0;
  for (auto _ : state) {
    if (!e.client->send_request("sendUserTurn", send_user_turn_params_to_value(params))) {
      state.SkipWithError("sendUserTurn failed");
      return;
    }
    for (;;) {
      auto event = e.events.recv();
      if (!event) {
        state.SkipWithError("events ended");
        return;
      }
      ++received;
      if (event->msg.value("type", "") == "task_complete") break;
    }
  }
  state.SetItemsProcessed(received);
}

constexpr int kLongLineMiB = 40;

// A command's end of 40 MiB in one line (its output three times), from the engine to the
// subscriber that shows the step: the output reader follows the line and cuts its long texts,
// the dispatcher hands the cut step on. Timed from the send to the step's arrival; the rest
// of the turn (its reply and end) is drained untimed.
void BM_LongCommandEndToStep(benchmark::State& state) {
  auto& e = engine();
  const auto params = turn_params(e, "[[big-exec " + std::to_string(kLongLineMiB) + "]]");
  for (auto _ : state) {
    const auto sent = std::chrono::steady_clock::now();
    if (!e.client->send_request("sendUserTurn", send_user_turn_params_to_value(params))) {
      state.SkipWithError("sendUserTurn failed");
      return;
    }
    bool step = false;
    for (;;) {
      auto event = e.events.recv();
      if (!event) {
        state.SkipWithError("events ended");
        return;
      }
      const std::string type = event->msg.value("type", "");
      if (type == "exec_command_end") {
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
        step = true;
      }
      if (type == "task_complete") break;
    }
    if (!step) {
      state.SkipWithError("the step never arrived");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * kLongLineMiB * 1024 * 1024);
}

// The baseline of the long line: the same number of bytes read from a file in the output
// reader's pieces, each looked through for its line end.
void BM_LongLineRawRead(benchmark::State& state) {
  static const fs::path file = [] {
    const fs::path path = fs::temp_directory_path() / "velquor-bench-long-line.jsonl";
    std::ofstream out(path);
    const std::string piece(1024 * 1024, 'x');
    for (int i = 0; i < kLongLineMiB; ++i) out << piece;
    out << "\n";
    return path;
  }();
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    std::vector<char> buffer(65536);
    std::size_t ends = 0;
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
      ends += std::memchr(buffer.data(), '\n', static_cast<std::size_t>(n)) != nullptr;
    }
    benchmark::DoNotOptimize(ends);
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * kLongLineMiB * 1024 * 1024);
}

// The same notification lines, written to a file once, read back and parsed.
void BM_RawReadAndParse(benchmark::State& state) {
  static const fs::path file = [] {
    const fs::path path = fs::temp_directory_path() / "velquor-bench-lines.jsonl";
    std::ofstream out(path);
    for (int i = 0; i < kEvents + 4; ++i) {
      out << Json{{"method", "morvanta/event/agent_message_content_delta"},
                  {"params",
                   {{"conversationId", "c4be8a73-fc01-fcec-aea6-e7bdbc295df2"},
                    {"id", "turn-0d2f6a55-7a6b-4c1e-9d55-62b0f0a0e7a1"},
                    {"msg",
                     {{"delta", std::to_string(i) + " "},
                      {"item_id", "msg_turn-0d2f6a55-7a6b-4c1e-9d55-62b0f0a0e7a1"},
                      {"type", "agent_message_content_delta"}}}}}}
                 .dump()
          << "\n";
    }
    return path;
  }();
  std::int64_t parsed = 0;
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    std::string line;
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      std::string_view chunk(buffer, static_cast<std::size_t>(n));
      for (auto lf = chunk.find('\n'); lf != std::string_view::npos; lf = chunk.find('\n')) {
        line.append(chunk.substr(0, lf));
        auto message = parse_incoming_line(line);
        benchmark::DoNotOptimize(message);
        ++parsed;
        line.clear();
        chunk.remove_prefix(lf + 1);
      }
      line.append(chunk);
    }
    ::close(fd);
  }
  state.SetItemsProcessed(parsed);
}

BENCHMARK(BM_RawReadAndParse)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_EnginePipeline)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_LongLineRawRead)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_LongCommandEndToStep)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void print_ratio(const velquor::bench::KeptRuns& runs) {
  const double raw = velquor::bench::rate_of(runs, "BM_RawReadAndParse/min_time:2.000/real_time");
  const double pipeline = velquor::bench::rate_of(runs, "BM_EnginePipeline/min_time:2.000/real_time");
  if (raw > 0 && pipeline > 0) {
    std::printf("engine pipeline throughput = %.0f events/s, raw read-and-parse = %.0f lines/s, ratio = %.3f\n",
                pipeline, raw, pipeline / raw);
  }
  // Milliseconds per iteration (both run with that unit).
  const auto time_of = [&](const std::string& name) {
    const auto it = runs.real_time.find(name);
    return it == runs.real_time.end() ? 0.0 : it->second;
  };
  const double raw_long = time_of("BM_LongLineRawRead/min_time:2.000/real_time");
  const double long_step = time_of("BM_LongCommandEndToStep/iterations:5/manual_time");
  if (raw_long > 0 && long_step > 0) {
    std::printf(
        "a %d MiB command end reaches its step in %.0f ms, a raw read of as many bytes takes %.0f ms, "
        "ratio = %.1f\n",
        kLongLineMiB, long_step, raw_long, long_step / raw_long);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  velquor::bench::KeptRunsReporter reporter(print_ratio);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (engine().client) engine().client->close();
  benchmark::Shutdown();
  return 0;
}
