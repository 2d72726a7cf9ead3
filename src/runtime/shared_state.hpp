#pragma once
// Bookkeeping shared by the handles of channel.hpp, oneshot.hpp and broadcast.hpp. Each
// handle holds a std::shared_ptr to its primitive's state, a struct with a `mutex` and,
// where the primitive has them, a count of `senders` and a `receiver_alive` flag.
#include <memory>
#include <mutex>

namespace velquor::runtime::state_detail {

// Counts one more sender; nothing for an empty handle.
template <typename State>
void add_sender(const std::shared_ptr<State>& state) {
  if (!state) return;
  std::lock_guard lock(state->mutex);
  ++state->senders;
}

// Gives up one sender and empties the handle. `on_last(state)` runs under the lock when
// that was the last sender.
template <typename State, typename OnLast>
void drop_sender(std::shared_ptr<State>& state, OnLast on_last) {
  if (!state) return;
  {
    std::lock_guard lock(state->mutex);
    if (--state->senders == 0) on_last(*state);
  }
  state.reset();
}

// Whether the receiving side is still there; false for an empty handle.
template <typename State>
bool receiver_alive(const std::shared_ptr<State>& state) {
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  return state->receiver_alive;
}

}  // namespace velquor::runtime::state_detail
