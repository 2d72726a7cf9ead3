// A pool or group whose thread cannot be started keeps nothing of the job: the caller hears
// of it at once, the job never runs later, and no thread is counted that does not exist.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <system_error>

#include "runtime/task_pool.hpp"
#include "runtime/thread_group.hpp"
#include "support/refusing_thread_starter.hpp"

namespace velquor::runtime {
namespace {

using namespace std::chrono_literals;
using velquor::testing::refusing_thread_starter;

TEST(ThreadStart, APoolThatCannotStartAThreadDropsTheJobItQueued) {
  auto pool = std::make_unique<TaskPool>("refusing-pool", 4, refusing_thread_starter(1));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> busy;
  pool->spawn([&busy, released] {
    busy.set_value();
    released.wait();
  });
  busy.get_future().wait();  // the one worker is taken; the next job needs a thread of its own

  std::atomic<bool> dropped_ran{false};
  EXPECT_THROW(pool->spawn([&dropped_ran] { dropped_ran = true; }), std::system_error);
  EXPECT_EQ(pool->thread_count(), 1u) << "no thread is counted for the refused start";

  // The worker comes free; a job queued after the refused one runs on it, so the refused
  // job would have run before it had it been kept.
  release.set_value();
  std::promise<void> later;
  velquor::testing::spawn_on_a_free_thread(*pool, [&later] { later.set_value(); });
  ASSERT_EQ(later.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(dropped_ran.load()) << "a refused job ran after its caller had given up on it";
  // A miscounted pool would wait for a thread that never existed when it goes.
  if (pool->thread_count() != 1u) (void)pool.release();
}

TEST(ThreadStart, AGroupThatCannotStartAThreadCountsNothingAndItsWaitEndsAtOnce) {
  ThreadGroup group("refusing-group", refusing_thread_starter(1));
  std::promise<void> first;
  group.spawn([&first] { first.set_value(); });
  ASSERT_EQ(first.get_future().wait_for(10s), std::future_status::ready);

  bool refused_ran = false;
  EXPECT_THROW(group.spawn([&refused_ran] { refused_ran = true; }), std::system_error);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(group.join_for(5s)) << "the group waits for a thread that never started";
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_EQ(group.running(), 0u);
  EXPECT_FALSE(refused_ran);
}

}  // namespace
}  // namespace velquor::runtime
