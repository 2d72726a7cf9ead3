// Expert commands killed with SIGKILL at every file operation of their saves: after each
// kill the next recovery sees exactly one of the states the command steps through, never a
// mix, and the session goes on.
//   - a decision: the open offer, or the recorded decision with its policy;
//   - an offer: the finished turn, the turn with its question registered (its own save, kept
//     even when the offer is then refused), or the open offer.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include "commands/morvanta/expert_commands.hpp"
#include "expert_history/scripted_ops.hpp"
#include "expert_history/store.hpp"
#include "morvanta/pipe_engine.hpp"
#include "support/kill_at_stop.hpp"
#include "support/temp_dir.hpp"

namespace velquor::commands::morvanta {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using expert_history::FileOps;
using expert_history::testing::ScriptedOps;
using expert_history::testing::StopAtOperation;

constexpr const char* kMarkup = "<expert_call name=\"w\"><reason>x</reason></expert_call>";

Json event(const Json& payload) { return {{"type", "event_msg"}, {"payload", payload}}; }

expert_history::ExpertChoiceOffer writer_offer() {
  expert_history::ExpertChoiceOffer offer;
  offer.request_id = "r";
  offer.original_question = kMarkup;
  offer.kind = "recommend";
  offer.expires_at = 1000;
  offer.target = experts::ExpertBadge{"w", "1", "W", "u"};
  return offer;
}

class HistoryCrash : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "history"; }
  fs::path rollout() const { return dir_.path() / "rollout.jsonl"; }

  // A finished recommendation turn in the rollout and its attempt in the history, with
  // `choice` stored on it when given.
  void seed(const std::optional<expert_history::ExpertChoiceOffer>& choice) {
    fs::remove_all(root());
    std::ofstream out(rollout(), std::ios::trunc);
    for (const Json& payload : {Json{{"type", "task_started"}}, Json{{"type", "agent_message"}, {"message", kMarkup}},
                                Json{{"type", "task_complete"}}}) {
      out << event(payload).dump() << "\n";
    }
    out.close();
    auto history = expert_history::new_expert_history("s", rollout().string());
    expert_history::ExpertAttempt attempt;
    attempt.context = experts::ExpertRunContext{"c", "lt", false, std::nullopt};
    if (choice) {
      attempt.expert_question_call_ids = {"xml:" + choice->request_id};
      attempt.choice = expert_history::ExpertChoiceRecord{false, *choice, std::nullopt};
    }
    history.attempts.push_back(attempt);
    ASSERT_TRUE(expert_history::save_expert_history(root(), history));
  }

  // The command state over the history store with `ops` as its file seam.
  std::unique_ptr<MorvantaState> state_over(FileOps& ops) {
    auto state = std::make_unique<MorvantaState>(dir_.path() / "sessions",
                                                 std::make_shared<expert_history::ExpertHistoryStore>(root(), ops));
    state->rollout_paths->lock()->insert_or_assign("s", rollout().string());
    return state;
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

  // Runs `command` once with every file operation counted, then again in a child process
  // killed right before and right after each of them, reseeding before each run; `check`
  // sees the recovery after each kill.
  void kill_at_every_step(const std::function<void()>& reseed, const std::function<void(FileOps&)>& command,
                          const std::function<void(const Json&, int operation)>& check) {
    reseed();
    ScriptedOps counting;
    command(counting);
    const int operations = static_cast<int>(counting.seen.size());
    ASSERT_GT(operations, 3);
    for (int k = 1; k <= operations; ++k) {
      for (const auto phase : {FileOps::Phase::before, FileOps::Phase::after}) {
        SCOPED_TRACE(::testing::Message() << "killed " << (phase == FileOps::Phase::after ? "after" : "before")
                                          << " operation " << k << " of " << operations);
        reseed();
        ASSERT_TRUE(velquor::testing::run_and_kill([&] {
          StopAtOperation ops(k, phase);
          command(ops);
        }));
        check(recovered(), k);
      }
    }
  }

  velquor::testing::TempDir dir_;
};

TEST_F(HistoryCrash, ADecisionKilledAtAnyStepLeavesTheOfferOpenOrTheDecisionWhole) {
  const auto decide = [&](FileOps& ops) {
    auto state = state_over(ops);
    DecisionRequest request{"s", "lt", "r", false, std::nullopt};
    (void)morvanta_decide_expert_question(*state, request, []() -> Result<std::uint64_t> { return 5; });
  };
  const auto reseed = [&] { seed(writer_offer()); };
  reseed();
  const Json open = recovered();
  ASSERT_EQ(open["status"], "awaiting_choice");
  ScriptedOps plain;
  decide(plain);
  const Json decided = recovered();
  ASSERT_EQ(decided["status"], "decision_pending");

  bool saw_open = false, saw_decided = false;
  kill_at_every_step(reseed, decide, [&](const Json& now, int) {
    if (now == open) {
      saw_open = true;
    } else {
      EXPECT_EQ(now, decided) << "neither the open offer nor the whole decision";
      saw_decided = true;
    }
  });
  EXPECT_TRUE(saw_open && saw_decided);
}

TEST_F(HistoryCrash, AnOfferKilledAtAnyStepLeavesAWholeStateAndCanBeRecordedAgain) {
  // The engine is idle (its turn ended before this start), so the command reaches the store.
  const auto record = [&](FileOps& ops, const expert_history::ExpertChoiceOffer& offer) {
    auto state = state_over(ops);
    velquor::morvanta::testing::PipeEngine engine;  // an engine that runs, its turn over
    *state->client->lock() = engine.client;
    return morvanta_record_expert_offer(*state, "s", "lt", offer);
  };
  const auto reseed = [&] { seed(std::nullopt); };

  // The three whole states: before, with the question registered (an offer whose snapshot
  // is refused stops there), and the open offer.
  reseed();
  const Json finished = recovered();
  ASSERT_EQ(finished["status"], "complete");
  auto refused = writer_offer();
  refused.expires_at = 0;
  ScriptedOps plain;
  ASSERT_EQ(record(plain, refused).error(), "Invalid expert choice snapshot");
  const Json registered = recovered();
  ASSERT_EQ(registered["status"], "complete");
  ASSERT_EQ(registered["attempt"]["expertQuestionCallIds"], Json::array({"xml:r"}));
  reseed();
  ASSERT_TRUE(record(plain, writer_offer()));
  const Json offered = recovered();
  ASSERT_EQ(offered["status"], "awaiting_choice");

  const std::vector<Json> states = {finished, registered, offered};
  std::set<std::size_t> seen;
  std::size_t latest = 0;
  kill_at_every_step(
      reseed, [&](FileOps& ops) { (void)record(ops, writer_offer()); },
      [&](const Json& now, int) {
        const auto found = std::find(states.begin(), states.end(), now);
        ASSERT_NE(found, states.end()) << "not a whole state: " << now;
        const auto index = static_cast<std::size_t>(found - states.begin());
        EXPECT_GE(index, latest) << "a later kill found an earlier state";
        latest = std::max(latest, index);
        seen.insert(index);
        // The window records the offer again after the restart: it completes what the crash
        // cut short, or is refused once the offer is already open.
        auto again = record(plain, writer_offer());
        if (index == 2) {
          EXPECT_EQ(again.error(), "Expert recommendation was not a completed, execution-free turn");
        } else {
          EXPECT_TRUE(again) << again.error();
        }
        EXPECT_EQ(recovered(), offered);
      });
  EXPECT_EQ(seen.size(), states.size()) << "every state is reached by some kill";
}

}  // namespace
}  // namespace velquor::commands::morvanta
