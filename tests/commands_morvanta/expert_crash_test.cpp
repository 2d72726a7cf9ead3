// A decision killed with SIGKILL at every file operation of its save: the next recovery
// sees exactly the open offer or the recorded decision with its policy, never a mix.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/morvanta/expert_commands.hpp"
#include "expert_history/scripted_ops.hpp"
#include "expert_history/store.hpp"
#include "support/kill_at_stop.hpp"
#include "support/temp_dir.hpp"

namespace velquor::commands::morvanta {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using expert_history::FileOps;
using expert_history::testing::ScriptedOps;
using expert_history::testing::StopAtOperation;

class DecisionCrash : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "history"; }
  fs::path rollout() const { return dir_.path() / "rollout.jsonl"; }

  void seed() {
    fs::remove_all(root());
    std::ofstream(rollout(), std::ios::trunc) << R"({"type":"event_msg","payload":{"type":"task_started"}})"
                                                 "\n"
                                              << R"({"type":"event_msg","payload":{"type":"task_complete"}})"
                                                 "\n";
    auto history = expert_history::new_expert_history("s", rollout().string());
    expert_history::ExpertAttempt attempt;
    attempt.context = experts::ExpertRunContext{"c", "lt", false, std::nullopt};
    attempt.expert_question_call_ids = {"xml:r"};
    expert_history::ExpertChoiceOffer offer;
    offer.request_id = "r";
    offer.original_question = "<expert_call name=\"w\"><reason>x</reason></expert_call>";
    offer.kind = "recommend";
    offer.expires_at = 1000;
    offer.target = experts::ExpertBadge{"w", "1", "W", "u"};
    attempt.choice = expert_history::ExpertChoiceRecord{false, offer, std::nullopt};
    history.attempts.push_back(attempt);
    ASSERT_TRUE(expert_history::save_expert_history(root(), history));
  }
  void decide(FileOps& ops) {
    MorvantaState state(dir_.path() / "sessions", std::make_shared<expert_history::ExpertHistoryStore>(root(), ops));
    DecisionRequest request{"s", "lt", "r", false, std::nullopt};
    (void)morvanta_decide_expert_question(state, request, []() -> Result<std::uint64_t> { return 5; });
  }
  // The recovery as the next start reports it.
  Json recovered() {
    auto loaded = expert_history::load_expert_history(root(), "s");
    EXPECT_TRUE(loaded && *loaded) << (loaded ? "no history" : loaded.error());
    if (!loaded || !*loaded) return nullptr;
    auto recovery = classify_expert_recovery(**loaded);
    EXPECT_TRUE(recovery) << recovery.error();
    return recovery ? *recovery : Json();
  }

  velquor::testing::TempDir dir_;
};

TEST_F(DecisionCrash, KilledAtAnyStepLeavesTheOfferOpenOrTheDecisionWhole) {
  seed();
  ScriptedOps counting;
  decide(counting);
  const int operations = static_cast<int>(counting.seen.size());
  ASSERT_GT(operations, 3);
  const Json decided = recovered();
  ASSERT_EQ(decided["status"], "decision_pending");
  seed();
  const Json open = recovered();
  ASSERT_EQ(open["status"], "awaiting_choice");

  bool saw_open = false, saw_decided = false;
  for (int k = 1; k <= operations; ++k) {
    for (const auto phase : {FileOps::Phase::before, FileOps::Phase::after}) {
      SCOPED_TRACE(::testing::Message() << "killed " << (phase == FileOps::Phase::after ? "after" : "before")
                                        << " operation " << k << " of " << operations);
      seed();
      ASSERT_TRUE(velquor::testing::run_and_kill([&] {
        StopAtOperation ops(k, phase);
        decide(ops);
      }));
      const Json now = recovered();
      if (now == open) {
        saw_open = true;
      } else {
        EXPECT_EQ(now, decided) << "neither the open offer nor the whole decision";
        saw_decided = true;
      }
    }
  }
  EXPECT_TRUE(saw_open && saw_decided);
}

}  // namespace
}  // namespace velquor::commands::morvanta
