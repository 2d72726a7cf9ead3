/*
 * Queues jobs and runs them in order of arrival on threads that loop in serve without end. The
 * first accepted job starts the threads, which hold the shared queue themselves rather than a
 * pointer to the pool.
 */
#include "commands/artifact/lookup_pool.hpp"

#include "runtime/job_boundary.hpp"

namespace velquor::commands::artifact {

LookupPool::LookupPool(std::string thread_name, std::size_t threads, std::size_t max_waiting)
    : thread_name_(std::move(thread_name)),
      threads_(threads),
      max_waiting_(max_waiting),
      shared_(std::make_shared<Shared>()) {}

bool LookupPool::submit(std::function<void()> job) {
  std::size_t to_start = 0;
  {
    std::lock_guard lock(shared_->mutex);
    // Running jobs have left the queue and do not count: 4 threads and a limit of 32 allow 36
    // unfinished jobs.
    if (shared_->jobs.size() >= max_waiting_) return false;
    shared_->jobs.push_back(std::move(job));
    // With 4 threads the first job gets 4 - 0 = 4 and later ones 4 - 4 = 0; claiming them under
    // the lock prevents a second start.
    to_start = threads_ - shared_->started;
    shared_->started = threads_;
  }
  for (std::size_t i = 0; i < to_start; ++i) runtime::spawn_thread(thread_name_, [shared = shared_] { serve(shared); });
  shared_->wake.notify_one();
  return true;
}

std::size_t LookupPool::threads_started() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->started;
}

void LookupPool::serve(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(shared->mutex);
      shared->wake.wait(lock, [&] { return !shared->jobs.empty(); });
      job = std::move(shared->jobs.front());
      shared->jobs.pop_front();
    }
    // The lock is released here, so a hanging job blocks neither submit nor the other threads.
    runtime::run_job("artifact-shell", job);
  }
}

LookupPool& file_handler_pool() {
  static LookupPool pool("artifact-shell", 4, 32);
  return pool;
}

}  // namespace velquor::commands::artifact
