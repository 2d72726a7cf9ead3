// Engine-to-subscriber event throughput through the real pipeline (stand-in engine child
// process, output reader, dispatcher with lifecycle updates, broadcast, lossless
// subscription), against a raw read-and-parse of the same lines from a file in the same
// run. Prints the ratio at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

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

void BM_EnginePipeline(benchmark::State& state) {
  auto& e = engine();
  SendUserTurnParams params{e.conversation,
                            {{"text", {{"text", "[[flood " + std::to_string(kEvents) + "]]"}}}},
                            (e.root / "work").string(),
                            "on-request",
                            Json{{"mode", "danger-full-access"}},
                            "wrenfold1.0",
                            std::nullopt,
                            "auto"};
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

void print_ratio(const velquor::bench::KeptRuns& runs) {
  const double raw = velquor::bench::rate_of(runs, "BM_RawReadAndParse/min_time:2.000/real_time");
  const double pipeline = velquor::bench::rate_of(runs, "BM_EnginePipeline/min_time:2.000/real_time");
  if (raw > 0 && pipeline > 0) {
    std::printf("engine pipeline throughput = %.0f events/s, raw read-and-parse = %.0f lines/s, ratio = %.3f\n",
                pipeline, raw, pipeline / raw);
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
