#pragma once
// A value behind its own mutex. "Asynchronous locks" of the design are these mutexes
// held by a worker thread, possibly across a wait; "plain locks" are held only briefly.
#include <memory>
#include <mutex>

namespace velquor::runtime {

template <typename T, typename Mutex = std::mutex>
class Guarded {
 public:
  class Access {
   public:
    Access(Mutex& m, T& v) : lock_(m), value_(&v) {}
    Access(std::unique_lock<Mutex>&& lock, T& v) : lock_(std::move(lock)), value_(&v) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    std::unique_lock<Mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  Access lock() { return Access(mutex_, value_); }

  template <typename Rep, typename Period>
  std::unique_ptr<Access> try_lock_for(const std::chrono::duration<Rep, Period>& wait) {
    std::unique_lock<Mutex> lock(mutex_, std::defer_lock);
    if (!lock.try_lock_for(wait)) return nullptr;
    return std::make_unique<Access>(std::move(lock), value_);
  }

 private:
  Mutex mutex_;
  T value_{};
};

// A guarded value that background tasks can hold a handle of their own to.
template <typename T, typename Mutex = std::mutex>
using Shared = std::shared_ptr<Guarded<T, Mutex>>;

template <typename T, typename Mutex = std::mutex>
Shared<T, Mutex> make_shared_guarded(T value = T{}) {
  return std::make_shared<Guarded<T, Mutex>>(std::move(value));
}

}  // namespace velquor::runtime
