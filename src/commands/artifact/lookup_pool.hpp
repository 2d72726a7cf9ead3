#pragma once
// A fixed set of named threads for desktop lookups and launches that may hang (a stuck
// mount, a slow application database). A caller waits for its job's answer up to a time
// limit; a hung job then holds one of the few threads, never a new thread per request,
// and a job whose caller has already given up is skipped.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "utils/result.hpp"
#include "runtime/oneshot.hpp"

namespace velquor::commands::artifact {

inline constexpr const char* kWorkerBusy = "Too many file handler requests are waiting";
inline constexpr const char* kWorkerTimedOut = "File handler request timed out";
inline constexpr const char* kWorkerStopped = "File handler worker stopped unexpectedly";

class LookupPool {
 public:
  // `threads` threads named `thread_name`, started with the first job; at most
  // `max_waiting` jobs wait for a thread.
  LookupPool(std::string thread_name, std::size_t threads, std::size_t max_waiting);
  LookupPool(const LookupPool&) = delete;
  LookupPool& operator=(const LookupPool&) = delete;

  // False when the queue is full.
  bool submit(std::function<void()> job);
  std::size_t threads_started() const;

  // Runs `job` on the pool and waits for its answer up to `limit`.
  template <typename T>
  Result<T> run(std::function<Result<T>()> job, std::chrono::milliseconds limit) {
    auto [sender, receiver] = runtime::make_oneshot<Result<T>>();
    auto shared_sender = std::make_shared<runtime::OneShotSender<Result<T>>>(std::move(sender));
    const bool queued = submit([shared_sender = std::move(shared_sender), job = std::move(job)] {
      if (!shared_sender->receiver_alive()) return;  // the caller gave up while it waited
      shared_sender->send(job());
    });
    if (!queued) return std::unexpected(std::string(kWorkerBusy));
    auto reply = receiver.wait_until(std::chrono::steady_clock::now() + limit);
    if (reply.status == runtime::SlotStatus::TimedOut) return std::unexpected(std::string(kWorkerTimedOut));
    if (reply.status == runtime::SlotStatus::Closed || !reply.value)
      return std::unexpected(std::string(kWorkerStopped));
    return std::move(*reply.value);
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::size_t started = 0;
  };
  static void serve(const std::shared_ptr<Shared>& shared);

  std::string thread_name_;
  std::size_t threads_;
  std::size_t max_waiting_;
  std::shared_ptr<Shared> shared_;  // the detached threads keep it alive
};

// The pool of the artifact commands: four threads, 30 seconds per request.
LookupPool& file_handler_pool();
inline constexpr std::chrono::seconds kFileHandlerLimit{30};

}  // namespace velquor::commands::artifact
