// Fan-outs over the blocking pool: every index runs once, failures come back to the waiter
// without a hang, and a run started now can be waited for later or by its owner's end.
#include "runtime/fan_out.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velquor::runtime {
namespace {

using namespace std::chrono_literals;

// Runs `work` on a thread of its own and fails the test instead of hanging when it does not end.
template <typename Work>
void ends_within(std::chrono::seconds limit, Work work) {
  // The launch policy is given because the default one may defer the work, and wait_for would then
  // report deferred instead of ready.
  auto done = std::async(std::launch::async, std::move(work));
  ASSERT_EQ(done.wait_for(limit), std::future_status::ready) << "the fan-out did not end";
  // Rethrows whatever the work threw, so an exception on the other thread reaches the test.
  done.get();
}

TEST(FanOut, EveryIndexRunsOnceAcrossSeveralThreads) {
  constexpr std::size_t kCount = 5000;
  // One atomic counter per index, each starting at zero, tells a skipped index (0) from one handed
  // out twice (2). The set of thread ids has no such protection, hence the mutex.
  std::vector<std::atomic<int>> runs(kCount);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  fan_out(kCount, 4, [&](std::size_t i) {
    runs[i].fetch_add(1);
    if (i % 50 == 0) std::this_thread::sleep_for(100us);  // lets the other workers take some
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  });
  for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(runs[i].load(), 1) << "index " << i;
  EXPECT_GT(threads.size(), 1u);
  // The limit of four includes the calling thread, so at most three others join in.
  EXPECT_LE(threads.size(), 4u);
  EXPECT_TRUE(threads.contains(std::this_thread::get_id())) << "the calling thread takes part";
}

TEST(FanOut, NoIndicesRunNothingAndOneWorkerRunsInOrderOnTheCaller) {
  fan_out(0, 4, [](std::size_t) { FAIL() << "no index to run"; });
  std::vector<std::size_t> order;
  const auto caller = std::this_thread::get_id();
  // With one worker the body runs only on the caller, so it may append to a plain vector without a
  // lock.
  fan_out(5, 1, [&](std::size_t i) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    order.push_back(i);
  });
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

TEST(FanOut, AThrowingBodyIsRethrownStopsTheHandOutAndDoesNotHang) {
  // One worker covers the case where the caller does all the work itself, two and eight the case
  // where the failure may happen on another thread and has to be carried back.
  for (const std::size_t workers : {1u, 2u, 8u}) {
    SCOPED_TRACE(workers);
    std::atomic<std::size_t> ran{0};
    ends_within(10s, [&] {
      EXPECT_THROW(fan_out(100000, workers,
                           [&](std::size_t i) {
                             ran.fetch_add(1);
                             if (i == 3) throw std::runtime_error("unreadable");
                           }),
                   std::runtime_error);
    });
    // The bound is loose on purpose: other workers may run further indices before they notice the
    // failure, so the exact number varies.
    EXPECT_LT(ran.load(), 100000u) << "indices were still handed out after the failure";
  }
}

TEST(FanOut, StartedNowWaitedLaterRunsEveryIndexAndReportsItsFailureOnce) {
  // Plain ints are enough, as each index is written by one thread only and the vector is read
  // after wait has returned.
  std::vector<int> seen(300, 0);
  FanOut looks(seen.size(), 3, [&](std::size_t i) { seen[i] += 1; });
  looks.wait();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 300);

  FanOut failing(10, 2, [](std::size_t i) {
    if (i == 7) throw std::logic_error("bad");
  });
  ends_within(10s, [&] { EXPECT_THROW(failing.wait(), std::logic_error); });
  // The first wait handed the exception over, so a second one finds the run finished and has
  // nothing left to throw.
  EXPECT_NO_THROW(failing.wait());
}

TEST(FanOut, AnOwnerThatEndsFirstWaitsForTheRun) {
  // The body writes into its owner's memory: the owner's end must not free it under the run.
  std::atomic<bool> release{false};
  std::atomic<int> finished{0};
  // The gate must be opened from another thread, because this one is held in the owner's
  // destructor until the run ends.
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    release.store(true);
  });
  {
    struct Owner {
      std::vector<int> slots = std::vector<int>(8, 0);
      // Must stay declared after slots. Members are destroyed in reverse order, so the run is
      // waited for first and the memory it writes to is freed afterwards.
      FanOut run;
    } owner;
    // The body gets the raw address of the slots, which does not keep them alive. Only the wait in
    // the run's destructor makes the writes valid.
    owner.run = FanOut(owner.slots.size(), 4, [&, slots = owner.slots.data()](std::size_t i) {
      while (!release.load()) std::this_thread::sleep_for(1ms);
      slots[i] = 1;
      finished.fetch_add(1);
    });
  }
  // Read right after the owner's scope: a count of 8 shows that its end waited for every index.
  EXPECT_EQ(finished.load(), 8);
  opener.join();
}

TEST(FanOut, TheBodysCapturesAreReleasedOnceTheWorkIsDone) {
  auto captured = std::make_shared<int>(1);
  std::weak_ptr<int> watch = captured;
  // The pointer is moved in, so the body holds the only strong reference, and watch expires
  // exactly when the body is destroyed.
  FanOut run(50, 4, [held = std::move(captured)](std::size_t) { (void)*held; });
  run.wait();
  // The run object is still alive here, so the captures must have been let go when the work
  // finished and not in its destructor.
  EXPECT_TRUE(watch.expired()) << "the finished run still holds what its body captured";

  auto again = std::make_shared<int>(2);
  watch = again;
  fan_out(50, 4, [held = std::move(again)](std::size_t) { (void)*held; });
  EXPECT_TRUE(watch.expired());
}

TEST(FanOut, WorkersForCountsAWorkerPerStartedPartWithinTheBounds) {
  struct Case {
    std::size_t items, per_worker, most, expected;
  } cases[] = {
      {0, 256, 4, 1},    {1, 256, 4, 1}, {256, 256, 4, 1}, {257, 256, 4, 2},
      {5000, 256, 4, 4}, {7, 1, 16, 7},  {7, 0, 16, 7},    {7, 1, 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workers_for(c.items, c.per_worker, c.most), c.expected)
        << c.items << " items at " << c.per_worker << ", at most " << c.most;
  }
  // Has to hold on whatever machine runs the test, even one with a single core.
  EXPECT_GE(hardware_threads(), 2u);
}

}  // namespace
}  // namespace velquor::runtime
