#pragma once
// A version counter with waiters. A waiter remembers the version it has seen and waits
// for it to move; a change made between reading the version and starting to wait is not
// missed, because the wait compares against the remembered version.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velquor::runtime {

class VersionWatch {
 public:
  std::uint64_t version() const {
    std::lock_guard lock(mutex_);
    return version_;
  }

  // Advances the version and wakes every waiter.
  void bump() {
    std::lock_guard lock(mutex_);
    ++version_;
    changed_.notify_all();
  }

  // Waits until the version differs from `seen`; false when the deadline passed first.
  bool wait_changed_until(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return version_ != seen; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t version_ = 0;
};

}  // namespace velquor::runtime
