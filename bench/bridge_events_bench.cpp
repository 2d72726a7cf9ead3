// Window events through the bridge's event queue: a stream of small reply deltas with a large
// piece now and then, emitted from an engine thread and drained by the main loop one script at
// a time (the page runs each at once), against writing the same delivery statements and
// joining them into scripts in one go, without the queue and its main-loop turns, in the same
// run. Prints the ratio at the end.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <glib.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/kept_runs_reporter.hpp"
#include "platform/bridge/bridge_script.hpp"
#include "platform/bridge/event_queue.hpp"
#include "platform/bridge/script_literal.hpp"
#include "runtime/main_thread.hpp"

namespace {

using velquor::Json;
namespace bridge = velquor::platform::bridge;

constexpr int kEvents = 20000;
constexpr int kPieceEvery = 1000;  // a piece of a long streamed text now and then
constexpr std::size_t kPieceBytes = 128 * 1024;
constexpr std::size_t kBatchBytes = 256 * 1024;  // as the queue joins small statements
const std::string kToken(64, 'f');

Json event_payload(int i) {
  const std::string delta =
      i % kPieceEvery == kPieceEvery - 1 ? std::string(kPieceBytes, 'x') : std::to_string(i) + " ";
  return Json{{"conversationId", "c4be8a73-fc01-fcec-aea6-e7bdbc295df2"},
              {"id", "turn-0d2f6a55-7a6b-4c1e-9d55-62b0f0a0e7a1"},
              {"msg", {{"delta", delta}, {"type", "agent_message_content_delta"}}}};
}

const std::vector<Json>& payloads() {
  static const std::vector<Json> all = [] {
    std::vector<Json> out;
    out.reserve(kEvents);
    for (int i = 0; i < kEvents; ++i) out.push_back(event_payload(i));
    return out;
  }();
  return all;
}

std::size_t count_calls(const std::string& script) {
  std::size_t n = 0;
  for (auto pos = script.find("b.__deliver("); pos != std::string::npos; pos = script.find("b.__deliver(", pos + 1))
    ++n;
  return n;
}

void BM_QueueDelivery(benchmark::State& state) {
  velquor::runtime::mark_main_thread();
  std::size_t delivered = 0;
  bridge::EventQueue queue(kToken, [&](const std::string& script, const std::function<void()>& done) {
    delivered += count_calls(script);
    done();
  });
  const auto& all = payloads();
  std::int64_t items = 0;
  for (auto _ : state) {
    delivered = 0;
    std::thread engine([&] {
      for (const Json& payload : all) queue.emit("morvanta-event", payload);
    });
    while (delivered < all.size()) g_main_context_iteration(nullptr, TRUE);
    engine.join();
    items += static_cast<std::int64_t>(delivered);
  }
  state.SetItemsProcessed(items);
  // What the queue left on the main loop (its settle limits) ends before the next benchmark.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1100);
  while (std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
}

// The same statements written and joined into scripts at once.
void BM_WriteAndJoin(benchmark::State& state) {
  const auto& all = payloads();
  std::int64_t items = 0;
  for (auto _ : state) {
    std::size_t delivered = 0;
    std::string body;
    auto flush = [&] {
      const std::string script = fmt::format("const b=window.{};if(!b)return;{}", bridge::kBridgeGlobal, body);
      delivered += count_calls(script);
      body.clear();
    };
    for (const Json& payload : all) {
      const std::string call =
          fmt::format("b.{}({},{},{});", bridge::kDeliverFunction, bridge::js_string_literal(kToken),
                      bridge::js_string_literal("morvanta-event"), bridge::js_string_literal(payload.dump()));
      if (!body.empty() && body.size() + call.size() > kBatchBytes) flush();
      body += call;
    }
    if (!body.empty()) flush();
    items += static_cast<std::int64_t>(delivered);
  }
  state.SetItemsProcessed(items);
}

BENCHMARK(BM_WriteAndJoin)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_QueueDelivery)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void print_ratio(const velquor::bench::KeptRuns& runs) {
  const double joined = velquor::bench::rate_of(runs, "BM_WriteAndJoin/min_time:2.000/real_time");
  const double queue = velquor::bench::rate_of(runs, "BM_QueueDelivery/min_time:2.000/real_time");
  if (joined > 0 && queue > 0) {
    std::printf("event queue delivery = %.0f events/s, written and joined at once = %.0f events/s, ratio = %.3f\n",
                queue, joined, queue / joined);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  velquor::bench::KeptRunsReporter reporter(print_ratio);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
