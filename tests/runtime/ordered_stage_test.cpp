// The ordered stage: work on several threads, results in the order of their inputs, and
// how the stage ends (finished by its producer, or stopped by a refusing consumer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/ordered_stage.hpp"

namespace velquor::runtime {
namespace {

using namespace std::chrono_literals;

// A stage of `workers` threads whose work squares a batch of numbers, each after a pause
// that varies, so later batches often finish first.
struct Squares {
  explicit Squares(std::size_t workers, std::size_t accept = SIZE_MAX)
      : stage(
            workers,
            [this, accept](std::vector<int>& batch) {
              if (delivered.size() >= accept) return false;
              delivered.insert(delivered.end(), batch.begin(), batch.end());
              return true;
            },
            [this] { ended.fetch_add(1); }) {
    for (std::size_t i = 0; i < workers; ++i) {
      threads.emplace_back([this, i] {
        std::mt19937 random(static_cast<unsigned>(i));
        stage.serve([&](std::vector<int>& batch) {
          std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
          std::vector<int> out;
          for (int n : batch) out.push_back(n * n);
          return out;
        });
      });
    }
  }
  void join() {
    for (auto& t : threads) t.join();
  }

  OrderedStage<std::vector<int>, std::vector<int>> stage;
  std::vector<int> delivered;  // only `deliver` writes it, one result at a time
  std::atomic<int> ended{0};
  std::vector<std::thread> threads;
};

TEST(OrderedStageTest, ResultsLeaveInTheOrderOfTheirInputsWhicheverWorkerFinishesFirst) {
  for (const std::size_t workers : {1u, 2u, 4u}) {
    SCOPED_TRACE(workers);
    Squares squares(workers);
    std::vector<int> expected;
    for (int batch = 0; batch < 300; ++batch) {
      std::vector<int> input;
      for (int k = 0; k < batch % 5; ++k) {  // empty batches among them
        const int n = batch * 10 + k;
        input.push_back(n);
        expected.push_back(n * n);
      }
      ASSERT_TRUE(squares.stage.submit(std::move(input)));
    }
    squares.stage.finish();
    EXPECT_FALSE(squares.stage.submit({1})) << "nothing is taken after finish";
    squares.join();
    EXPECT_EQ(squares.delivered, expected) << "every result, in order, before the workers left";
    EXPECT_EQ(squares.ended.load(), 1) << "the last worker to leave ends the stage, once";
  }
}

TEST(OrderedStageTest, IdleWorkersLeaveOnFinishAndARefusedResultOrFailedWorkStopsTheStage) {
  {
    Squares squares(3);
    std::this_thread::sleep_for(10ms);  // the workers wait for work
    squares.stage.finish();
    squares.join();
    EXPECT_TRUE(squares.delivered.empty());
    EXPECT_EQ(squares.ended.load(), 1);
  }
  {
    // The consumer takes three results and then refuses: the producer learns it, the
    // workers leave without being finished, and nothing after the refusal is delivered.
    Squares squares(2, /*accept=*/3);
    bool refused = false;
    for (int n = 0; n < 10000 && !refused; ++n) {
      refused = !squares.stage.submit({n});
      if (n % 50 == 0) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(refused);
    squares.join();
    EXPECT_EQ(squares.delivered, (std::vector<int>{0, 1, 4}));
    EXPECT_EQ(squares.ended.load(), 1);
  }
  {
    // Work that throws stops the stage like a refusal, and the stage still ends once.
    std::atomic<int> ended{0};
    std::atomic<int> thrown{0};
    OrderedStage<int, int> stage(
        2, [](int&) { return true; }, [&] { ended.fetch_add(1); });
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i) {
      workers.emplace_back([&] {
        try {
          stage.serve([](int& n) -> int {
            if (n == 3) throw std::runtime_error("no");
            return n;
          });
        } catch (const std::runtime_error&) {
          thrown.fetch_add(1);
        }
      });
    }
    bool refused = false;
    for (int n = 0; n < 10000 && !refused; ++n) {
      refused = !stage.submit(n);
      if (n % 50 == 0) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(refused);
    for (auto& t : workers) t.join();
    EXPECT_EQ(thrown.load(), 1);
    EXPECT_EQ(ended.load(), 1);
  }
}

}  // namespace
}  // namespace velquor::runtime
