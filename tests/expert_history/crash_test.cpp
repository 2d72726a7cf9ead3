// Saves and recoveries killed at every file operation: a child process runs the save with a
// FileOps that stops the process (SIGSTOP) right before or right after operation N, the
// test kills it with SIGKILL there, and the next load must see exactly the old or the new
// history and leave no staging folder behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>

#include "expert_history/staged_write.hpp"
#include "expert_history/store.hpp"
#include "history_fixtures.hpp"
#include "scripted_ops.hpp"
#include "support/kill_at_stop.hpp"
#include "support/temp_dir.hpp"
#include "utils/sha256.hpp"

namespace velquor::expert_history {
namespace {

using testing::compact;
using testing::os_error;
using testing::sample_history;
using testing::ScriptedOps;
using testing::StopAtOperation;
using velquor::testing::run_and_kill;
using velquor::testing::TempDir;

constexpr const char* kCrashSession = "conv-crash";

struct Scenario {
  const char* name;
  std::optional<int> old_attempts;  // the history on disk before the save
  bool links_unsupported;
};

const Scenario kScenarios[] = {
    {"first save", std::nullopt, false},
    {"replacing a history", 1, false},
    {"replacing a history without hard links", 1, true},
};

class CrashTest : public ::testing::Test {
 protected:
  fs::path root() const { return tmp_ / "expert-history"; }
  fs::path session_dir() const { return root() / sha256_hex(kCrashSession); }

  void prepare(const Scenario& s) {
    fs::remove_all(root());
    if (s.old_attempts) {
      ASSERT_TRUE(save_expert_history(root(), sample_history(kCrashSession, *s.old_attempts)).has_value());
    }
  }

  // The operations of one save: their count and the index of the one that puts the new
  // content in place.
  std::pair<int, int> dry_run(const Scenario& s) {
    prepare(s);
    ScriptedOps ops;
    if (s.links_unsupported) ops.fail_on(FileOperation::hard_link, 1, os_error(EPERM));
    EXPECT_TRUE(save_expert_history(root(), sample_history(kCrashSession, 2), ops).has_value());
    int commit = 0;
    for (std::size_t i = 0; i < ops.seen.size(); ++i) {
      const auto& [op, path] = ops.seen[i];
      if (op == FileOperation::rename && path == session_dir() / "session.json") commit = static_cast<int>(i) + 1;
    }
    EXPECT_GT(commit, 0);
    return {static_cast<int>(ops.seen.size()), commit};
  }

  // Loads as the next start would and checks the outcome; gives the attempts count loaded
  // (0: no history).
  int load_and_check(const Scenario& s) {
    auto loaded = load_expert_history(root(), kCrashSession);
    EXPECT_TRUE(loaded.has_value()) << loaded.error();
    if (!loaded) return -1;
    int found = 0;
    if (loaded->has_value()) {
      const std::string text = compact(**loaded);
      if (text == compact(sample_history(kCrashSession, 2))) {
        found = 2;
      } else if (s.old_attempts && text == compact(sample_history(kCrashSession, *s.old_attempts))) {
        found = *s.old_attempts;
      } else {
        ADD_FAILURE() << "neither the old nor the new history: " << text;
      }
      EXPECT_TRUE(fs::is_regular_file(session_dir() / "session.json"));
    } else {
      EXPECT_FALSE(s.old_attempts.has_value()) << "the old history was lost";
    }
    if (fs::exists(session_dir())) {
      auto stages = list_staging_directories(session_dir());
      EXPECT_TRUE(stages.has_value() && stages->empty()) << "a staging folder was left";
    }
    return found;
  }

  TempDir tmp_;
};

TEST_F(CrashTest, ASaveKilledAtAnyStepLeavesTheOldOrTheNewHistory) {
  for (const auto& s : kScenarios) {
    const auto [operations, commit] = dry_run(s);
    for (int k = 1; k <= operations; ++k) {
      for (const auto phase : {FileOps::Phase::before, FileOps::Phase::after}) {
        const bool after = phase == FileOps::Phase::after;
        SCOPED_TRACE(::testing::Message() << s.name << ": killed " << (after ? "after" : "before") << " operation " << k
                                          << " of " << operations);
        prepare(s);
        ASSERT_TRUE(run_and_kill([&] {
          StopAtOperation ops(k, phase, s.links_unsupported);
          (void)save_expert_history(root(), sample_history(kCrashSession, 2), ops);
        }));
        const int found = load_and_check(s);
        const bool committed = k > commit || (k == commit && after);
        if (committed) {
          EXPECT_EQ(found, 2);
        } else if (s.old_attempts && !s.links_unsupported) {
          EXPECT_EQ(found, *s.old_attempts);  // the old file never left its place
        }

        // The session goes on: the next save and load work.
        ASSERT_TRUE(save_expert_history(root(), sample_history(kCrashSession, 3)).has_value());
        auto again = load_expert_history(root(), kCrashSession);
        ASSERT_TRUE(again.has_value() && again->has_value());
        EXPECT_EQ((*again)->attempts.size(), 3u);
      }
    }
  }
}

TEST_F(CrashTest, ARecoveryKilledAtAnyStepIsCompletedByTheNextLoad) {
  // States in which the history file is missing: a first save and a save without hard
  // links, each killed right before the new content was moved into place.
  for (const auto& s : {kScenarios[0], kScenarios[2]}) {
    const auto [operations, commit] = dry_run(s);
    (void)operations;
    const auto crash = [&, commit = commit] {
      prepare(s);
      ASSERT_TRUE(run_and_kill([&] {
        StopAtOperation ops(commit, FileOps::Phase::before, s.links_unsupported);
        (void)save_expert_history(root(), sample_history(kCrashSession, 2), ops);
      }));
      ASSERT_FALSE(fs::exists(session_dir() / "session.json"));
    };
    crash();
    ScriptedOps counting;
    ASSERT_TRUE(load_expert_history(root(), kCrashSession, counting).has_value());
    const int load_operations = static_cast<int>(counting.seen.size());
    for (int j = 1; j <= load_operations; ++j) {
      for (const auto phase : {FileOps::Phase::before, FileOps::Phase::after}) {
        SCOPED_TRACE(::testing::Message() << s.name << ": recovery killed at operation " << j);
        crash();
        ASSERT_TRUE(run_and_kill([&] {
          StopAtOperation ops(j, phase, false);
          (void)load_expert_history(root(), kCrashSession, ops);
        }));
        EXPECT_EQ(load_and_check(s), 2);
      }
    }
  }
}

}  // namespace
}  // namespace velquor::expert_history
