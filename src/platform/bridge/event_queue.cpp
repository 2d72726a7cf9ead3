#include "platform/bridge/event_queue.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <atomic>

#include "platform/bridge/bridge_script.hpp"
#include "platform/bridge/script_literal.hpp"
#include "runtime/main_thread.hpp"
#include "utils/log.hpp"

namespace velquor::platform::bridge {
namespace {
constexpr const char* kQueueTarget = "velquor::platform::bridge";
// One evaluated script carries at most about this many bytes of delivery statements (more when
// one statement alone is larger): a piece of a long streamed text (128 KiB) goes alone.
constexpr std::size_t kBatchBytes = 256 * 1024;
// A script of at least this many bytes (a piece of a long streamed text) ends only once the page
// has drawn what it did; smaller ones, the usual stream of events, end as soon as they have run.
constexpr std::size_t kDrawnBytes = 64 * 1024;
// Ends the script once the page has drawn what it did (its next animation frame), at once while
// the page is not shown (no frames come then), and after at most 100 ms in any case.
constexpr std::string_view kUntilDrawn =
    "if(document.visibilityState!=='visible')return;"
    "return new Promise((r)=>{requestAnimationFrame(()=>r());setTimeout(r,100);});";
// A script the page never settles (its document went away while it waited for a frame) holds
// the queue this long at most.
constexpr guint kSettleLimitMs = 1000;
}  // namespace

EventQueue::EventQueue(std::string token, Deliver deliver) : state_(std::make_shared<State>()) {
  state_->token = std::move(token);
  state_->deliver = std::move(deliver);
}

void EventQueue::emit(std::string_view event, const Json& payload) { push(event, payload); }

void EventQueue::emit_ordered(std::string_view event, const OrderedJson& payload) { push(event, payload); }

template <class J>
void EventQueue::push(std::string_view event, const J& payload) {
  std::string payload_text;
  try {
    payload_text = payload.dump();
  } catch (const typename J::exception& e) {
    log::error(kQueueTarget, "dropped event {}: payload is not JSON text: {}", event, e.what());
    return;
  }
  std::string call = fmt::format("b.{}({},{},{});", kDeliverFunction, js_string_literal(state_->token),
                                 js_string_literal(event), js_string_literal(payload_text));
  bool post = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->calls.push_back(std::move(call));
    post = !std::exchange(state_->drain_posted, true);
  }
  if (post) runtime::post_to_main([state = state_] { drain(state); });
}

void EventQueue::drain(const std::shared_ptr<State>& state) {
  std::string body;
  {
    std::lock_guard lock(state->mutex);
    while (!state->calls.empty() && (body.empty() || body.size() + state->calls.front().size() <= kBatchBytes)) {
      body += state->calls.front();
      state->calls.pop_front();
    }
    if (body.empty()) {
      state->drain_posted = false;
      return;
    }
  }
  // The queue stays marked as draining until the page has run this script (or the limit has
  // passed); then the rest follows from the main loop, after what the window had waiting.
  auto went_on = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> go_on = [state, went_on] {
    if (!went_on->exchange(true)) runtime::post_to_main([state] { drain(state); });
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kSettleLimitMs,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(go_on), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  const std::string_view until = body.size() >= kDrawnBytes ? kUntilDrawn : std::string_view();
  state->deliver(fmt::format("const b=window.{};if(!b)return;{}{}", kBridgeGlobal, body, until), std::move(go_on));
}

}  // namespace velquor::platform::bridge
