#pragma once
// A multi-receiver broadcast. Every receiver gets every value sent after it subscribed,
// in order. The broadcast holds the last `capacity` values: a receiver that falls further
// behind loses the oldest ones, is told how many it missed, and then goes on with the
// oldest value still held. A value sent while nobody listens is discarded. The broadcast
// ends for its receivers once every sender is gone, or one of them closed it, and they have
// taken what is held.
//
// A lossless subscription instead has a queue of its own without a bound: it never lags,
// and its memory grows with what it has not yet taken.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/channel.hpp"
#include "runtime/shared_state.hpp"

namespace velquor::runtime {

enum class BroadcastStatus { Value, Lagged, Closed, TimedOut };

template <typename T>
struct BroadcastResult {
  BroadcastStatus status = BroadcastStatus::Closed;
  std::optional<T> value;    // with Value
  std::uint64_t missed = 0;  // with Lagged
};

namespace broadcast_detail {

template <typename T>
struct State {
  explicit State(std::size_t cap) : capacity(cap == 0 ? 1 : cap), ring(capacity) {}
  std::mutex mutex;
  std::condition_variable ready;
  std::size_t capacity;
  std::vector<std::optional<T>> ring;
  std::uint64_t next_seq = 0;  // sequence number of the next value sent
  std::uint64_t oldest = 0;    // sequence number of the oldest value held
  std::size_t senders = 0;
  bool closed = false;  // by a sender's close: the end, whatever senders remain
  std::size_t receivers = 0;
  std::vector<Sender<T>> lossless;
};

}  // namespace broadcast_detail

template <typename T>
class BroadcastReceiver {
 public:
  BroadcastReceiver() = default;
  BroadcastReceiver(std::shared_ptr<broadcast_detail::State<T>> state, std::uint64_t next)
      : state_(std::move(state)), next_(next) {}
  BroadcastReceiver(BroadcastReceiver&& other) noexcept : state_(std::move(other.state_)), next_(other.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      detach();
      state_ = std::move(other.state_);
      next_ = other.next_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { detach(); }

  BroadcastResult<T> recv() { return recv_impl(std::nullopt); }
  BroadcastResult<T> recv_until(std::chrono::steady_clock::time_point deadline) { return recv_impl(deadline); }

  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  BroadcastResult<T> recv_impl(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!state_) return {};
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    auto ready = [&] { return next_ < s.next_seq || s.senders == 0 || s.closed; };
    if (deadline) {
      if (!s.ready.wait_until(lock, *deadline, ready)) return {BroadcastStatus::TimedOut, std::nullopt, 0};
    } else {
      s.ready.wait(lock, ready);
    }
    if (next_ < s.oldest) {
      const std::uint64_t missed = s.oldest - next_;
      next_ = s.oldest;
      return {BroadcastStatus::Lagged, std::nullopt, missed};
    }
    if (next_ >= s.next_seq) return {BroadcastStatus::Closed, std::nullopt, 0};
    BroadcastResult<T> result{BroadcastStatus::Value, s.ring[next_ % s.capacity], 0};
    ++next_;
    return result;
  }

  void detach() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->receivers;
    }
    // Only after the unlock: the last handle to go takes the mutex with the state.
    state_.reset();
  }

  std::shared_ptr<broadcast_detail::State<T>> state_;
  std::uint64_t next_ = 0;
};

template <typename T>
class BroadcastSender {
 public:
  BroadcastSender() = default;
  BroadcastSender(const BroadcastSender& other) : state_(other.state_) { state_detail::add_sender(state_); }
  BroadcastSender(BroadcastSender&& other) noexcept : state_(std::move(other.state_)) {}
  BroadcastSender& operator=(BroadcastSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~BroadcastSender() { reset(); }

  static BroadcastSender create(std::size_t capacity) {
    BroadcastSender sender;
    sender.state_ = std::make_shared<broadcast_detail::State<T>>(capacity);
    state_detail::add_sender(sender.state_);
    return sender;
  }

  // Sends to every receiver; false when nobody listens (the value is discarded).
  bool send(const T& value) const {
    if (!state_) return false;
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    if (s.closed) return false;
    bool delivered = false;
    for (auto it = s.lossless.begin(); it != s.lossless.end();) {
      if (it->send(value)) {
        delivered = true;
        ++it;
      } else {
        it = s.lossless.erase(it);
      }
    }
    if (s.receivers == 0) return delivered;
    s.ring[s.next_seq % s.capacity] = value;
    ++s.next_seq;
    if (s.next_seq - s.oldest > s.capacity) s.oldest = s.next_seq - s.capacity;
    s.ready.notify_all();
    return true;
  }

  // Sends every value, in order, with one wake-up per receiver; false when nobody listens.
  bool send_all(std::vector<T> values) const { return send_drain(values); }

  // send_all for a sender that fills one vector again and again: takes every value out of
  // `values`, which is left empty with its capacity, so the next batch allocates nothing.
  bool send_drain(std::vector<T>& values) const {
    if (!state_ || values.empty()) {
      values.clear();
      return false;
    }
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    if (s.closed) {
      values.clear();
      return false;
    }
    if (s.receivers > 0) {
      for (const auto& value : values) {
        s.ring[s.next_seq % s.capacity] = value;
        ++s.next_seq;
      }
      if (s.next_seq - s.oldest > s.capacity) s.oldest = s.next_seq - s.capacity;
      s.ready.notify_all();
    }
    bool delivered = s.receivers > 0;
    for (std::size_t i = 0; i < s.lossless.size();) {
      // The last subscription takes the values themselves; the others get copies.
      const bool last = i + 1 == s.lossless.size();
      if (last ? s.lossless[i].send_drain(values) : s.lossless[i].send_all(values)) {
        delivered = true;
        ++i;
      } else {
        s.lossless.erase(s.lossless.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    values.clear();
    return delivered;
  }

  // A receiver positioned after the last value sent so far.
  BroadcastReceiver<T> subscribe() const {
    if (!state_) return {};
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return BroadcastReceiver<T>(state_, state_->next_seq);
  }

  // A subscription with an unbounded queue of its own, positioned like `subscribe`.
  Receiver<T> subscribe_lossless() const {
    auto [sender, receiver] = make_channel<T>();
    if (!state_) return std::move(receiver);
    std::lock_guard lock(state_->mutex);
    if (state_->senders > 0 && !state_->closed) state_->lossless.push_back(std::move(sender));
    return std::move(receiver);
  }

  std::size_t receiver_count() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->receivers + state_->lossless.size();
  }

  // Ends the broadcast for every receiver now, although other senders remain (a holder that
  // only subscribes later keeps one): receivers take what is held and then see the end, a
  // later subscription ends at once, and later values are discarded.
  void close() const {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->lossless.clear();
    state_->ready.notify_all();
  }

  // Gives up this sender; the last one to go ends the broadcast.
  void reset() {
    state_detail::drop_sender(state_, [](auto& state) {
      state.lossless.clear();
      state.ready.notify_all();
    });
  }

  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  std::shared_ptr<broadcast_detail::State<T>> state_;
};

}  // namespace velquor::runtime
