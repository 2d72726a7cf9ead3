/*
 * Spreads the indices below a count over blocking-pool threads, which draw them from one atomic
 * counter in a shared Run. FanOut starts a run to be waited for later, while fan_out makes the
 * calling thread a worker too. Workers hold their own handles to the Run; the last to stop wakes
 * the waiter, which collects the first failure.
 */
#include "runtime/fan_out.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "runtime/task_pool.hpp"

namespace velquor::runtime {

struct FanOut::Run {
  Run(std::size_t count, std::size_t workers, std::function<void(std::size_t)> body)
      : count(count), body(std::move(body)), working(workers) {}

  // Takes indices until none is left or a body failed; the last worker to stop releases the
  // body and tells the waiter.
  void work() noexcept {
    while (!stopped.load(std::memory_order_relaxed)) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) break;
      try {
        body(i);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
        stopped.store(true, std::memory_order_relaxed);
        break;
      }
    }
    // With 3 workers the old values read are 3, 2 and 1, and the reader of 1 is last;
    // acquire-release lets it see the others' work finished.
    if (working.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Must precede finished: once woken, the waiter may destroy what the body refers to.
    body = nullptr;
    std::lock_guard lock(mutex);
    finished = true;
    all_done.notify_all();
  }

  std::exception_ptr wait() {
    std::unique_lock lock(mutex);
    all_done.wait(lock, [&] { return finished; });
    return std::exchange(failure, nullptr);
  }

  const std::size_t count;
  std::function<void(std::size_t)> body;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{false};
  std::atomic<std::size_t> working;
  std::mutex mutex;
  std::condition_variable all_done;
  bool finished = false;       // under mutex
  std::exception_ptr failure;  // under mutex: the first one
};

std::size_t hardware_threads() { return std::max(2u, std::thread::hardware_concurrency()); }

std::size_t workers_for(std::size_t items, std::size_t per_worker, std::size_t most) {
  per_worker = std::max<std::size_t>(per_worker, 1);
  // Rounds up: 10 items at 4 each give 13 / 4 = 3 workers, and 0 items still give 1.
  return std::clamp<std::size_t>((items + per_worker - 1) / per_worker, 1, std::max<std::size_t>(most, 1));
}

FanOut::FanOut(std::size_t count, std::size_t workers, std::function<void(std::size_t)> body) {
  // Also keeps the clamp below valid, whose upper bound must not be under 1.
  if (count == 0) return;
  workers = std::clamp<std::size_t>(workers, 1, count);
  run_ = std::make_shared<Run>(count, workers, std::move(body));
  for (std::size_t w = 0; w < workers; ++w) spawn_blocking([run = run_] { run->work(); });
}

FanOut::~FanOut() {
  if (run_) (void)run_->wait();
}

FanOut& FanOut::operator=(FanOut&& other) noexcept {
  if (this != &other) {
    if (run_) (void)run_->wait();
    run_ = std::move(other.run_);
  }
  return *this;
}

void FanOut::wait() {
  if (!run_) return;
  // Emptied before the rethrow, so a later wait or the destructor returns at once.
  const auto run = std::exchange(run_, nullptr);
  if (auto failure = run->wait()) std::rethrow_exception(failure);
}

void fan_out(std::size_t count, std::size_t workers, std::function<void(std::size_t)> body) {
  if (count == 0) return;
  workers = std::clamp<std::size_t>(workers, 1, count);
  if (workers == 1) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  const auto run = std::make_shared<FanOut::Run>(count, workers, std::move(body));
  for (std::size_t w = 1; w < workers; ++w) spawn_blocking([run] { run->work(); });
  // The wait below still needs each queued worker to run, even when no index is left for it,
  // because working counts them all.
  run->work();
  if (auto failure = run->wait()) std::rethrow_exception(failure);
}

}  // namespace velquor::runtime
