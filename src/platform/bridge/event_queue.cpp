#include "platform/bridge/event_queue.hpp"

#include <fmt/format.h>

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
// Ends the script once the page has drawn what it did (its next animation frame), at once while
// the page is not shown (no frames come then), and after at most 100 ms in any case.
constexpr std::string_view kUntilDrawn =
    "if(document.visibilityState!=='visible')return;"
    "return new Promise((r)=>{requestAnimationFrame(()=>r());setTimeout(r,100);});";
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
  // The queue stays marked as draining until the page has run this script; then the rest
  // follows from the main loop, after what the window had waiting.
  state->deliver(fmt::format("const b=window.{};if(!b)return;{}{}", kBridgeGlobal, body, kUntilDrawn),
                 [state] { runtime::post_to_main([state] { drain(state); }); });
}

}  // namespace velquor::platform::bridge
