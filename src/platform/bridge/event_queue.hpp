#pragma once
// Window events to the page. emit() may be called from any thread; events go through one
// first-in first-out queue that the main thread drains, so the page receives them in the
// order of the emit calls. One script is on its way at a time: the next leaves when the page
// has run the last one (or after a second at most), and after a large one (a piece of a long
// streamed text) when the page has also drawn what it did, so the page draws between pieces
// instead of running a backlog of megabytes in one go.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "invocation.hpp"

namespace velquor::platform::bridge {

class EventQueue {
 public:
  // Runs on the main thread with the body of an async function that delivers one or more
  // events in order (a large one settles once the page has drawn); calls `done` (once, from
  // any thread) when it has settled or could not be delivered.
  using Deliver = std::function<void(const std::string& script, std::function<void()> done)>;

  EventQueue(std::string token, Deliver deliver);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Thread-safe. The payload is written as JSON text at once; a payload that cannot be
  // (a string that is not UTF-8) is logged and dropped.
  void emit(std::string_view event, const Json& payload);
  // The same; the payload's members keep their order.
  void emit_ordered(std::string_view event, const OrderedJson& payload);

 private:
  template <class J>
  void push(std::string_view event, const J& payload);

  struct State {
    std::mutex mutex;
    std::deque<std::string> calls;  // one delivery statement per event
    bool drain_posted = false;      // a drain is posted or a delivered script not yet done
    std::string token;
    Deliver deliver;
  };
  static void drain(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace velquor::platform::bridge
