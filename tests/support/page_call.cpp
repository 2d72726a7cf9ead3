/*
 * Sends one command through the router with a recording sink behind its reply channel, then runs
 * the main context until the sink holds an answer or time runs out.
 */
#include "support/page_call.hpp"

#include <glib.h>

#include <functional>

#include "router.hpp"

namespace velquor::testing {

bool pump_main_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The iteration does not block, so the deadline is still checked when no event comes; the 2 ms
    // sleep follows only an idle pass.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

PageAnswer page_call(FakeApp& app, const std::string& name, Json args, std::chrono::milliseconds limit) {
  auto sink = std::make_shared<RecordingSink>();
  Invocation inv{name, std::move(args), "main", &app, ReplyChannel(sink)};
  PageAnswer answer;
  answer.routed = router::invoke_handler(inv);
  if (!answer.routed) return answer;
  answer.answered = pump_main_until([&] { return sink->answer_count() > 0; }, limit);
  if (!answer.answered) return answer;
  auto outcome = sink->wait(std::chrono::milliseconds(0));
  answer.ok = outcome->ok;
  // A Bytes answer leaves `value` untouched although `ok` is true.
  if (outcome->ok && !std::holds_alternative<Bytes>(outcome->value)) answer.value = outcome->json();
  answer.error = outcome->error;
  return answer;
}

}  // namespace velquor::testing
