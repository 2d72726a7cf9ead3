#pragma once
// Elastic thread pools. Task commands run on the task pool; blocking work (archives,
// scans, shell calls) on the blocking pool, so it never starves the tasks. A pool starts
// a new thread whenever no idle thread can take a job, and idle threads end after a while.
// A job that throws is logged and ends; its thread goes on serving (job_boundary.hpp).
// When the system refuses a needed thread, spawn() throws std::system_error and the job is
// not kept: it never runs, so the caller may answer for it at once.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "runtime/thread_group.hpp"
#include "runtime/thread_starter.hpp"

namespace velquor::runtime {

class TaskPool {
 public:
  TaskPool(std::string name, std::size_t max_threads, ThreadStarter start = start_system_thread);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Throws std::system_error, keeping nothing of the job, when a new thread is needed and
  // the system refuses it.
  void spawn(std::function<void()> job);
  std::size_t thread_count() const;

 private:
  void worker_loop();

  std::string name_;
  std::size_t max_threads_;
  ThreadStarter start_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The process-wide pools.
TaskPool& task_pool();
TaskPool& blocking_pool();

// Jobs that must never queue behind busy pool threads (the engine's start and stop, which
// end a hang that may hold every pool thread) each get a thread of their own, in this group.
ThreadGroup& own_threads();

inline void spawn_task(std::function<void()> job) { task_pool().spawn(std::move(job)); }
inline void spawn_own_thread(std::function<void()> job) { own_threads().spawn(std::move(job)); }
inline void spawn_blocking(std::function<void()> job) { blocking_pool().spawn(std::move(job)); }

}  // namespace velquor::runtime
