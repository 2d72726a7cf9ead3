/*
 * Puts the shared catalogue into its possible states and asks the start-up check for its verdict.
 * The check looks at whether the optional holds a value, not at what is in it, so an empty list
 * passes. It takes the same lock as a preparation and so waits for one to finish.
 */
#include "expert_skills/state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace velquor::expert_skills {
namespace {

TEST(ExpertSkillsState, StartsWithoutACatalogue) {
  ExpertSkillsState skills;
  EXPECT_FALSE(skills.lock()->has_value());
  EXPECT_EQ(require_prepared_expert_skills(skills).error(),
            "Shared expert Skills must be prepared before starting Morvanta");
}

TEST(ExpertSkillsState, AnEmptyPreparedCatalogueCountsAsPrepared) {
  ExpertSkillsState skills;
  *skills.lock() = std::vector<experts::Expert>{};
  EXPECT_TRUE(require_prepared_expert_skills(skills).has_value());
  skills.lock()->reset();
  EXPECT_FALSE(require_prepared_expert_skills(skills).has_value());
}

TEST(ExpertSkillsState, TheCheckWaitsForARunningPreparation) {
  ExpertSkillsState skills;
  std::atomic<bool> checked{false};
  std::optional<bool> outcome;
  std::thread reader;
  {
    auto catalog = skills.lock();  // a preparation holds the lock
    reader = std::thread([&] {
      outcome = require_prepared_expert_skills(skills).has_value();
      checked = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(checked.load());
    *catalog = std::vector<experts::Expert>{experts::Expert{}};
  }
  // The join stands outside the block: inside it, the reader would wait for the lock this thread
  // still holds.
  reader.join();
  EXPECT_EQ(outcome, true);
}

}  // namespace
}  // namespace velquor::expert_skills
