#pragma once
// An unbounded first-in-first-out queue between threads. Any number of senders (copies
// of one Sender share the queue) and one receiver. The queue ends for the receiver once
// every sender is gone and everything queued has been taken; a send fails once the
// receiver is gone. Senders never wait.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/shared_state.hpp"

namespace velquor::runtime {

namespace channel_detail {

// The queued values live in one vector that keeps its storage from batch to batch (a
// deque allocates and frees a block for every few values, on the sending and the
// receiving thread in turn). Values before `head` are taken (moved from); they go when the
// queue runs empty, or once they are at least half of it. Storage beyond kKeptBytes is
// given back once the queue runs empty, so a burst does not keep its peak for good.
template <typename T>
struct State {
  static constexpr std::size_t kCompactAfter = 256;
  static constexpr std::size_t kKeptBytes = 256 * 1024;

  std::mutex mutex;
  std::condition_variable ready;
  std::vector<T> items;
  std::size_t head = 0;
  std::size_t senders = 0;
  bool receiver_alive = true;

  bool empty() const { return head == items.size(); }
  std::size_t size() const { return items.size() - head; }

  std::optional<T> pop() {
    if (empty()) return std::nullopt;
    std::optional<T> value(std::move(items[head++]));
    if (head == items.size()) {
      items.clear();
      head = 0;
      release_if_large();
    } else if (head >= kCompactAfter && head * 2 >= items.size()) {
      items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(head));
      head = 0;
    }
    return value;
  }

  // Moves every queued value into `out` (emptied first); the queue goes on in the storage
  // `out` had.
  void take_all(std::vector<T>& out) {
    out.clear();
    if (head > 0) items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(head));
    head = 0;
    out.swap(items);
    release_if_large();
  }

  void release_if_large() {
    if (items.capacity() > kKeptBytes / sizeof(T)) std::vector<T>().swap(items);
  }
};

}  // namespace channel_detail

enum class RecvStatus { Value, Closed, TimedOut };

template <typename T>
struct RecvResult {
  RecvStatus status = RecvStatus::Closed;
  std::optional<T> value;
};

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {
    state_detail::add_sender(state_);
  }
  Sender(const Sender& other) : state_(other.state_) { state_detail::add_sender(state_); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues the value; false (value dropped) when the receiver is gone or this sender is empty.
  bool send(T value) const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->items.push_back(std::move(value));
    state_->ready.notify_one();
    return true;
  }

  // Queues every value, in order, with one wake-up of the receiver; false (values dropped)
  // when the receiver is gone or this sender is empty.
  bool send_all(std::vector<T> values) const { return send_drain(values); }

  // send_all for a sender that fills one vector again and again: takes every value out of
  // `values`, which is left empty with its capacity, so the next batch allocates nothing.
  bool send_drain(std::vector<T>& values) const {
    bool sent = values.empty() ? static_cast<bool>(state_) : false;
    if (state_ && !values.empty()) {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_alive) {
        for (auto& value : values) state_->items.push_back(std::move(value));
        state_->ready.notify_one();
        sent = true;
      }
    }
    values.clear();
    return sent;
  }

  bool receiver_alive() const { return state_detail::receiver_alive(state_); }

  // Gives up this sender; the last one to go ends the queue.
  void reset() {
    state_detail::drop_sender(state_, [](auto& state) { state.ready.notify_all(); });
  }

  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits for the next value; none once the queue has ended.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->empty() || state_->senders == 0; });
    return state_->pop();
  }

  // Waits for a value and takes every value queued by then, in order; empty once the queue
  // has ended.
  std::vector<T> recv_all() {
    std::vector<T> taken;
    recv_all(taken);
    return taken;
  }

  // recv_all for a receiver that takes batch after batch: the values replace what `taken`
  // held, and its storage goes back to the queue, so neither side allocates once both have
  // grown. False (and `taken` empty) once the queue has ended.
  bool recv_all(std::vector<T>& taken) {
    taken.clear();
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->empty() || state_->senders == 0; });
    state_->take_all(taken);
    return !taken.empty();
  }

  RecvResult<T> recv_until(std::chrono::steady_clock::time_point deadline) {
    if (!state_) return {};
    std::unique_lock lock(state_->mutex);
    const bool ready =
        state_->ready.wait_until(lock, deadline, [&] { return !state_->empty() || state_->senders == 0; });
    if (!ready) return {RecvStatus::TimedOut, std::nullopt};
    auto value = state_->pop();
    if (!value) return {RecvStatus::Closed, std::nullopt};
    return {RecvStatus::Value, std::move(value)};
  }

  // A value when one is queued now, without waiting.
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    return state_->pop();
  }

  std::size_t queued() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->size();
  }

  // Refuses further sends; what is queued can still be taken.
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
  }

  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace velquor::runtime
