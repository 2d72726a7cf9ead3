#pragma once
// One call of the page into the native side, as the bridge hands it over: the command
// name, its payload, the calling window, the application, and a one-shot reply channel.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace velquor {

using Json = nlohmann::json;
// A JSON value that keeps its members in insertion order: the form of records whose members
// go out in their declared order (window event payloads, reports, the login record).
using OrderedJson = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// What the page sent: a JSON value, or raw bytes.
using Payload = std::variant<Json, Bytes>;
// A successful answer: a JSON value, raw bytes for large binary results, or a record whose
// members keep their declared order.
using Answer = std::variant<Json, Bytes, OrderedJson>;

// Where answers go. Implementations deliver on the main thread; they may be called
// from any thread.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void resolve(Answer answer) = 0;
  virtual void reject(std::string error) = 0;
};

// Consumed by its first answer: later answers are dropped. Dropping a channel without
// answering leaves the call to its caller (the bridge answers unknown names itself).
class ReplyChannel {
 public:
  ReplyChannel() = default;
  explicit ReplyChannel(std::shared_ptr<ReplySink> sink) : sink_(std::move(sink)) {}
  ReplyChannel(ReplyChannel&&) noexcept = default;
  ReplyChannel& operator=(ReplyChannel&&) noexcept = default;

  void ok(Answer answer) {
    if (auto sink = take()) sink->resolve(std::move(answer));
  }
  void err(std::string error) {
    if (auto sink = take()) sink->reject(std::move(error));
  }
  bool answered() const { return sink_ == nullptr; }

 private:
  std::shared_ptr<ReplySink> take() { return std::exchange(sink_, nullptr); }
  std::shared_ptr<ReplySink> sink_;
};

struct ManagedStates;

// What commands may use of the running application.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual ManagedStates& states() = 0;
  // Sends a window event to the page. Thread-safe; events keep the order of the calls.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // The same for a record whose members go out in their declared order. Handles that do not
  // write JSON text (test doubles) get the same value through emit().
  virtual void emit_ordered(std::string_view event, const OrderedJson& payload) { emit(event, Json(payload)); }
  // Leaves the minimised state, shows and focuses the main window (main thread only).
  virtual void show_main_window() = 0;
  // Ends the event loop; the process exits with `code` after the exit path ran.
  virtual void request_exit(int code) = 0;
};

struct Invocation {
  std::string name;
  Payload payload;
  std::string window_label;
  AppHandle* app = nullptr;
  ReplyChannel reply;
};

}  // namespace velquor
