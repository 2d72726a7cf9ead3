#pragma once
// A thread starter that starts a given number of threads and then refuses every further
// one, as the system does when it has no thread to give (std::system_error, like
// std::thread's constructor).
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "runtime/task_pool.hpp"
#include "runtime/thread_starter.hpp"

namespace velquor::testing {

inline runtime::ThreadStarter refusing_thread_starter(int started_before_refusing = 0) {
  auto left = std::make_shared<std::atomic<int>>(started_before_refusing);
  return [left](runtime::ThreadBody body) {
    if (left->fetch_sub(1) <= 0) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "no thread for the test");
    }
    return std::thread(std::move(body));
  };
}

// Hands `job` to a pool whose threads are all taken and which gets no new one: until one of
// its threads is free and waiting, the pool asks for a thread of its own and is refused.
inline void spawn_on_a_free_thread(runtime::TaskPool& pool, const std::function<void()>& job) {
  for (;;) {
    try {
      pool.spawn(job);
      return;
    } catch (const std::system_error&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

}  // namespace velquor::testing
