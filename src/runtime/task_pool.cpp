#include "runtime/task_pool.hpp"

#include <pthread.h>

#include <chrono>
#include <thread>

#include "runtime/job_boundary.hpp"

namespace velquor::runtime {

TaskPool::TaskPool(std::string name, std::size_t max_threads, ThreadStarter start)
    : name_(std::move(name)), max_threads_(max_threads == 0 ? 1 : max_threads), start_(std::move(start)) {}

TaskPool::~TaskPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_done_.wait(lock, [&] { return threads_ == 0; });
}

void TaskPool::spawn(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size() || threads_ >= max_threads_) {
    wake_.notify_one();
    return;
  }
  std::thread worker;
  try {
    worker = start_([this] { worker_loop(); });
  } catch (...) {
    // No worker takes the job (the lock is still held): it goes, so that it never runs
    // after its caller has given up on it.
    jobs_.pop_back();
    throw;
  }
  // Counted only now: the new worker needs the lock before it can end.
  ++threads_;
  pthread_setname_np(worker.native_handle(), name_.substr(0, 15).c_str());
  worker.detach();
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void TaskPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      ++idle_;
      const bool woken = wake_.wait_for(lock, std::chrono::seconds(30), [&] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (!woken || (stopping_ && jobs_.empty())) break;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    run_job(name_, job);
    job = nullptr;
    lock.lock();
  }
  --threads_;
  all_done_.notify_all();
}

TaskPool& task_pool() {
  static auto* pool = new TaskPool("velquor-task", 64);
  return *pool;
}

ThreadGroup& own_threads() {
  static auto* group = new ThreadGroup("velquor-own");
  return *group;
}

TaskPool& blocking_pool() {
  static auto* pool = new TaskPool("velquor-blocking", 512);
  return *pool;
}

}  // namespace velquor::runtime
