#include "runtime/thread_group.hpp"

#include <pthread.h>

#include <vector>

namespace velquor::runtime {

ThreadGroup::ThreadGroup(std::string name, ThreadStarter start) : name_(std::move(name)), start_(std::move(start)) {}

ThreadGroup::~ThreadGroup() {
  std::unique_lock lock(control_->mutex);
  join_ended_locked(lock);
  for (auto& member : members_) member.thread.detach();
  members_.clear();
}

void ThreadGroup::join_ended_locked(std::unique_lock<std::mutex>& lock) {
  std::vector<std::thread> ended;
  for (auto it = members_.begin(); it != members_.end();) {
    if (*it->done) {
      ended.push_back(std::move(it->thread));
      it = members_.erase(it);
    } else {
      ++it;
    }
  }
  // An ended thread has only its return left to do; joining it never waits for long.
  lock.unlock();
  for (auto& thread : ended) thread.join();
  lock.lock();
}

void ThreadGroup::spawn(std::move_only_function<void()> job) {
  std::unique_lock lock(control_->mutex);
  join_ended_locked(lock);
  auto done = std::make_shared<bool>(false);
  std::thread thread = start_([control = control_, done, job = std::move(job)]() mutable {
    job();
    job = nullptr;  // what the job held is released before the group hears of the end
    std::lock_guard ended(control->mutex);
    *done = true;
    --control->running;
    control->ended.notify_all();
  });
  // Counted only once the thread runs (it needs the lock before it can end), so a refused
  // start leaves nothing for join_for() to wait on.
  ++control_->running;
  pthread_setname_np(thread.native_handle(), name_.substr(0, 15).c_str());
  members_.push_back({std::move(thread), std::move(done)});
}

std::size_t ThreadGroup::running() const {
  std::lock_guard lock(control_->mutex);
  return control_->running;
}

bool ThreadGroup::join_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(control_->mutex);
  const bool all = control_->ended.wait_for(lock, limit, [&] { return control_->running == 0; });
  join_ended_locked(lock);
  return all;
}

}  // namespace velquor::runtime
