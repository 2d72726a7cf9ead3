#pragma once
// A one-shot reply slot: carries at most one value from one thread to one waiter. A value
// sent before the waiter starts to wait is kept. When the sending end is released without
// a value, the waiter learns that the slot closed empty.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/shared_state.hpp"

namespace velquor::runtime {

namespace oneshot_detail {

template <typename T>
struct State {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  bool sender_done = false;
  bool receiver_alive = true;
};

}  // namespace oneshot_detail

enum class SlotStatus { Value, Closed, TimedOut };

template <typename T>
struct SlotResult {
  SlotStatus status = SlotStatus::Closed;
  std::optional<T> value;
};

template <typename T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<oneshot_detail::State<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { release(); }

  // Delivers the value; false when the waiter has gone (the value is dropped) or the
  // slot was already used.
  bool send(T value) {
    if (!state_) return false;
    bool delivered = false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_alive && !state_->sender_done) {
        state_->value.emplace(std::move(value));
        delivered = true;
      }
      state_->sender_done = true;
      state_->ready.notify_all();
    }
    state_.reset();
    return delivered;
  }

  bool receiver_alive() const { return state_detail::receiver_alive(state_); }

 private:
  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->sender_done = true;
    state_->ready.notify_all();
  }
  std::shared_ptr<oneshot_detail::State<T>> state_;
};

template <typename T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  explicit OneShotReceiver(std::shared_ptr<oneshot_detail::State<T>> state) : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;
  ~OneShotReceiver() { release(); }

  // The value, or none when the sender was released without one.
  std::optional<T> wait() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return state_->sender_done; });
    return std::move(state_->value);
  }

  // A value that is ready when the deadline passes still wins.
  SlotResult<T> wait_until(std::chrono::steady_clock::time_point deadline) {
    if (!state_) return {};
    std::unique_lock lock(state_->mutex);
    const bool done = state_->ready.wait_until(lock, deadline, [&] { return state_->sender_done; });
    if (!done) return {SlotStatus::TimedOut, std::nullopt};
    if (!state_->value) return {SlotStatus::Closed, std::nullopt};
    return {SlotStatus::Value, std::move(state_->value)};
  }

 private:
  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
  }
  std::shared_ptr<oneshot_detail::State<T>> state_;
};

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<oneshot_detail::State<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace velquor::runtime
