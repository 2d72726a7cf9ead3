#pragma once
// The boundary of every detached job (pool jobs, threads of their own): an exception that
// escapes a job ends the job with an error log line instead of ending the program.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace velquor::runtime {

// The text of the exception being handled: what() of a std::exception, else a fixed text.
// Only inside a catch block.
std::string current_exception_text();

// Logs the exception being handled as the failure of the named job. Only inside a catch block.
void report_job_failure(std::string_view job_name) noexcept;

// Runs `job`; an exception that escapes it is logged under `job_name` and goes no further.
template <typename Job>
void run_job(std::string_view job_name, Job&& job) noexcept {
  try {
    std::forward<Job>(job)();
  } catch (...) {
    report_job_failure(job_name);
  }
}

// Starts a detached thread named `name` (the system shows its first 15 bytes) that runs
// `job` inside run_job. Throws std::system_error when no thread can be started.
template <typename Job>
void spawn_thread(std::string name, Job&& job) {
  std::thread thread([name, job = std::forward<Job>(job)]() mutable { run_job(name, job); });
  pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
  thread.detach();
}

// The threads of one owner that have not yet ended, so the owner can wait for them with a
// bound before it joins them. Each thread holds a Ticket for as long as it runs.
class RunningThreads {
 public:
  class Ticket {
   public:
    explicit Ticket(std::shared_ptr<RunningThreads> threads) : threads_(std::move(threads)) {
      std::lock_guard lock(threads_->mutex_);
      ++threads_->running_;
    }
    Ticket(Ticket&&) noexcept = default;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket() {
      if (!threads_) return;
      std::lock_guard lock(threads_->mutex_);
      if (--threads_->running_ == 0) threads_->ended_.notify_all();
    }

   private:
    std::shared_ptr<RunningThreads> threads_;
  };

  // Waits until every ticket is gone or `limit` passes; true when none runs.
  bool wait_for_none(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, limit, [&] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::size_t running_ = 0;
};

// Starts a thread named `name` that runs `job` inside run_job and returns it to be joined
// by its owner. The ticket is taken before the thread starts, so a wait never misses it.
template <typename Job>
std::jthread start_owned_thread(std::string name, const std::shared_ptr<RunningThreads>& running, Job&& job) {
  std::jthread thread(
      [name, ticket = RunningThreads::Ticket(running), job = std::forward<Job>(job)]() mutable { run_job(name, job); });
  pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
  return thread;
}

}  // namespace velquor::runtime
