#pragma once
// Runs body(i) for every index below a count on several threads of the blocking pool, each
// thread taking the next index not yet taken. A body that throws stops the hand-out of
// further indices; the first failure is rethrown to whoever waits. Once every thread is done,
// the body (and what it captured) is released before the wait returns.
#include <cstddef>
#include <functional>
#include <memory>

namespace velquor::runtime {

// The threads the machine runs at once, at least two.
std::size_t hardware_threads();

// How many workers `items` need at `per_worker` items each (a worker for a part), at least one
// and at most `most`.
std::size_t workers_for(std::size_t items, std::size_t per_worker, std::size_t most);

// A run started now and waited for later.
class FanOut {
 public:
  FanOut() = default;  // nothing to wait for
  // Starts body(i) for every i below `count` on `workers` blocking-pool threads (at most one
  // per index) and returns at once.
  FanOut(std::size_t count, std::size_t workers, std::function<void(std::size_t)> body);
  FanOut(FanOut&&) noexcept = default;
  // Waits for the run held so far (its failure dropped), then holds the other's.
  FanOut& operator=(FanOut&& other) noexcept;
  FanOut(const FanOut&) = delete;
  FanOut& operator=(const FanOut&) = delete;
  // Waits for the run, since its body may refer to the owner; a failure nobody waited for is
  // dropped.
  ~FanOut();

  // Waits until every index is done or the run stopped at a failure, which it rethrows (once).
  void wait();

  struct Run;

 private:
  std::shared_ptr<Run> run_;
};

// Runs body(i) for every i below `count` on the calling thread and up to `workers` - 1
// blocking-pool threads, and returns when all are done; rethrows the first failure.
void fan_out(std::size_t count, std::size_t workers, std::function<void(std::size_t)> body);

}  // namespace velquor::runtime
