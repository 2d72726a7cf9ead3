#pragma once
// Threads that their owner waits for: a relay or a command that must not outlive the
// objects it uses is started here, and the owner joins the group before those objects go.
// Threads that have ended are joined whenever a new one starts, so the group does not grow.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/thread_starter.hpp"

namespace velquor::runtime {

class ThreadGroup {
 public:
  explicit ThreadGroup(std::string name = "velquor-group", ThreadStarter start = start_system_thread);
  // Joins the threads that have ended; one still running is let go (it holds its own
  // handle to the group's counters), so a destructor never hangs.
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Throws std::system_error when the system refuses the thread; then the job is dropped
  // (it never runs) and nothing is counted.
  void spawn(std::move_only_function<void()> job);
  // Threads started and not yet ended.
  std::size_t running() const;
  // Waits up to `limit` for every thread to end and joins them. False when some still run.
  bool join_for(std::chrono::milliseconds limit);

 private:
  struct Control {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;
  };
  struct Member {
    std::thread thread;
    std::shared_ptr<bool> done;  // guarded by Control::mutex
  };
  void join_ended_locked(std::unique_lock<std::mutex>& lock);

  std::string name_;
  ThreadStarter start_;
  std::shared_ptr<Control> control_ = std::make_shared<Control>();
  std::list<Member> members_;  // guarded by control_->mutex
};

}  // namespace velquor::runtime
