#pragma once
// A stage of a pipeline whose work runs on several threads while its results leave in the
// order their inputs came. One producer submits inputs; each worker thread calls serve(),
// which takes inputs one at a time and runs the work on them outside the stage's lock. A
// result is handed to `deliver` only after every earlier one, one at a time, so `deliver`
// needs no lock of its own. When `deliver` refuses a result (nobody takes them any more)
// the stage stops: later submits fail and the workers leave. After finish() the workers
// leave once every queued input is delivered; the last one to leave calls `on_end`.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace velquor::runtime {

template <typename In, typename Out>
class OrderedStage {
 public:
  using Deliver = std::function<bool(Out& result)>;

  OrderedStage(std::size_t workers, Deliver deliver, std::function<void()> on_end)
      : workers_(workers), deliver_(std::move(deliver)), on_end_(std::move(on_end)) {}
  OrderedStage(const OrderedStage&) = delete;
  OrderedStage& operator=(const OrderedStage&) = delete;

  // Queues `input` for the next free worker; false once the stage has stopped or finished.
  bool submit(In input) {
    std::lock_guard lock(mutex_);
    if (stopped_ || finished_) return false;
    inputs_.emplace_back(next_in_++, std::move(input));
    work_ready_.notify_one();
    return true;
  }

  // No more inputs come. May be called more than once.
  void finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    work_ready_.notify_all();
  }

  // A worker's body: runs `work` (In& -> Out) on inputs until the stage finishes or stops.
  // Work that throws stops the stage; the exception goes on to the worker's caller.
  template <typename Work>
  void serve(Work&& work) {
    std::unique_lock lock(mutex_);
    const Departure departure{*this, lock};
    for (;;) {
      work_ready_.wait(lock, [&] { return stopped_ || finished_ || !inputs_.empty(); });
      if (stopped_ || inputs_.empty()) break;
      const std::uint64_t seq = inputs_.front().first;
      In input = std::move(inputs_.front().second);
      inputs_.pop_front();
      lock.unlock();
      Out result = work(input);
      { [[maybe_unused]] In done = std::move(input); }  // freed before the lock is taken again
      lock.lock();
      if (stopped_) break;
      if (seq != next_out_) {
        early_.emplace(seq, std::move(result));
        continue;
      }
      deliver_locked(result);
      for (auto it = early_.find(next_out_); !stopped_ && it != early_.end(); it = early_.find(next_out_)) {
        deliver_locked(it->second);
        early_.erase(it);
      }
    }
  }

 private:
  // However a worker leaves serve(), the stage learns it; the last one to leave ends it.
  struct Departure {
    OrderedStage& stage;
    std::unique_lock<std::mutex>& lock;
    ~Departure() {
      if (!lock.owns_lock()) lock.lock();
      if (std::uncaught_exceptions() > 0) {
        stage.stopped_ = true;
        stage.work_ready_.notify_all();
      }
      if (--stage.workers_ > 0) return;
      stage.early_.clear();
      lock.unlock();
      if (stage.on_end_) stage.on_end_();
    }
  };

  void deliver_locked(Out& result) {
    ++next_out_;
    if (deliver_(result)) return;
    stopped_ = true;
    work_ready_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::pair<std::uint64_t, In>> inputs_;
  std::map<std::uint64_t, Out> early_;  // results done before an earlier one
  std::uint64_t next_in_ = 0;           // sequence number of the next input submitted
  std::uint64_t next_out_ = 0;          // sequence number of the next result to deliver
  bool finished_ = false;
  bool stopped_ = false;
  std::size_t workers_;
  Deliver deliver_;
  std::function<void()> on_end_;
};

}  // namespace velquor::runtime
