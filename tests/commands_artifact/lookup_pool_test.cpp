#include "commands/artifact/lookup_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velquor::commands::artifact {
namespace {

using namespace std::chrono_literals;

// A gate that hung jobs wait at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST(LookupPool, AnswersWithTheJobsResult) {
  LookupPool pool("test-lookup", 2, 8);
  auto ok = pool.run<int>([]() -> std::expected<int, std::string> { return 7; }, 5s);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);
  auto failed = pool.run<int>([]() -> std::expected<int, std::string> { return std::unexpected("no"); }, 5s);
  EXPECT_EQ(failed.error(), "no");
  auto thrown = pool.run<int>([]() -> std::expected<int, std::string> { throw std::runtime_error("boom"); }, 5s);
  EXPECT_EQ(thrown.error(), kWorkerStopped);
}

TEST(LookupPool, HungJobsTimeOutWithoutAThreadPerRequest) {
  LookupPool pool("test-lookup", 2, 4);
  auto gate = std::make_shared<Gate>();
  std::atomic<int> ran{0};
  auto hang = [gate, &ran]() -> std::expected<int, std::string> {
    ++ran;
    gate->wait();
    return 1;
  };
  // Both threads hang; every further request waits in the queue and times out.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pool.run<int>(hang, 50ms).error(), kWorkerTimedOut) << i;
  EXPECT_EQ(pool.threads_started(), 2u);

  // Waiting jobs whose callers gave up are dropped when a thread frees up, never run.
  gate->release();
  auto after = pool.run<int>([]() -> std::expected<int, std::string> { return 2; }, 5s);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, 2);
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(pool.threads_started(), 2u);
}

TEST(LookupPool, RefusesWorkWhenTheQueueIsFull) {
  LookupPool pool("test-lookup", 1, 1);
  auto gate = std::make_shared<Gate>();
  ASSERT_TRUE(pool.submit([gate] { gate->wait(); }));  // occupies the only thread
  // Give the thread time to take the job, leaving the queue empty.
  for (int i = 0; i < 100 && !pool.submit([] {}); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.run<int>([]() -> std::expected<int, std::string> { return 1; }, 10ms).error(), kWorkerBusy);
  gate->release();
}

}  // namespace
}  // namespace velquor::commands::artifact
