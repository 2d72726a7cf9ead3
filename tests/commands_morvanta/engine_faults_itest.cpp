// What must hold when the engine misbehaves or is replaced: a stop never waits behind a
// call to a silent engine, answers go only to the engine that asked, title conversations
// never reach the window, the event relay keeps up with bursts, an engine that dies on its
// own is reported to the window and takes its turns with it, and the expert task of a
// configuration is started at most once.
#include <unistd.h>

#include <gtest/gtest.h>

#include "commands/morvanta/engine_control.hpp"
#include "commands/morvanta/expert_submission.hpp"
#include "commands_morvanta/sessions_harness.hpp"
#include "morvanta/rollout.hpp"
#include "expert_history/store.hpp"
#include "setup_app.hpp"
#include "support/child_processes.hpp"
#include "support/refusing_thread_starter.hpp"

namespace velquor::commands::morvanta::testing {
namespace {

class EngineFaults : public SessionsFixture {};

TEST_F(EngineFaults, StopDoesNotWaitBehindACallToASilentEngine) {
  scenario({{"methods", {{"sendUserTurn", {{"no_reply", true}}}}}});
  start();
  auto session = new_session();
  auto sending = call_async("morvanta_send_message",
                            {{"sessionId", session.id}, {"parts", Json::parse(R"([{"type":"text","text":"x"}])")}});
  ASSERT_TRUE(wait_for([&] { return received("sendUserTurn").size() == 1; }));
  EXPECT_EQ(sending.wait_for(300ms), std::future_status::timeout) << "the send waits for the engine's answer";

  const auto asked = std::chrono::steady_clock::now();
  auto stopped = call("morvanta_stop", Json::object(), 20s);
  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  auto sent = sending.get();
  EXPECT_FALSE(sent.ok);
  EXPECT_EQ(sent.error, "morvanta client is closing");
  EXPECT_FALSE(*state().client->lock());

  scenario(Json::object());
  start();
  auto fresh = new_session();
  ASSERT_TRUE(send(fresh.id, "works again").ok);
  EXPECT_TRUE(turn_ended(fresh.id));
}

TEST_F(EngineFaults, AStopIsNeverQueuedBehindCommandsWaitingOnAHungEngine) {
  scenario({{"methods", {{"sendUserTurn", {{"no_reply", true}}}, {"listConversations", {{"no_reply", true}}}}}});
  start();
  auto session = new_session();
  // 80 commands wait on the engine slot: more than the task pool has threads.
  std::vector<std::shared_future<Outcome>> waiting;
  for (int i = 0; i < 80; ++i) {
    if (i % 2 == 0) {
      waiting.push_back(call_async("morvanta_list_sessions"));
    } else {
      waiting.push_back(
          call_async("morvanta_send_message",
                     {{"sessionId", session.id}, {"parts", Json::parse(R"([{"type":"text","text":"x"}])")}}));
    }
  }
  ASSERT_TRUE(wait_for([&] { return received("sendUserTurn").size() + received("listConversations").size() >= 1; }));
  std::this_thread::sleep_for(500ms);  // let the rest queue up on the slot

  const auto asked = std::chrono::steady_clock::now();
  auto stopped = call("morvanta_stop", Json::object(), 20s);
  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  for (auto& command : waiting) {
    ASSERT_EQ(command.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(command.get().ok) << "the hung engine answered nothing";
  }
}

TEST_F(EngineFaults, APreparationWaitsForAStartInProgressAndIsThenRefused) {
  scenario({{"methods", {{"initialize", {{"delay_ms", 1500}}}}}});
  prepare_skills();
  auto starting = call_async("morvanta_start");
  ASSERT_TRUE(wait_for([&] { return received("initialize").size() == 1; }));
  // The engine is not in the slot yet; the preparation must not change the Skills under it.
  auto prepared = call("morvanta_prepare_expert_skills", Json{{"experts", nullptr}});
  EXPECT_FALSE(prepared.ok);
  EXPECT_EQ(prepared.error, "Stop Morvanta before updating shared expert Skills");
  ASSERT_TRUE(starting.get().ok) << starting.get().error;
  EXPECT_TRUE(app_.states().skills->lock()->has_value()) << "the prepared catalog is still there";
}

TEST_F(EngineFaults, AStopEndsAStartWaitingOnASilentEngine) {
  scenario({{"methods", {{"initialize", {{"no_reply", true}}}}}});
  prepare_skills();
  auto starting = call_async("morvanta_start");
  ASSERT_TRUE(wait_for([&] { return received("initialize").size() == 1; }));
  auto stopped = call("morvanta_stop", Json::object(), 20s);
  ASSERT_TRUE(stopped.ok) << stopped.error;
  ASSERT_EQ(starting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(starting.get().error, "morvanta client is closing");
  EXPECT_FALSE(*state().client->lock());
}

// An application whose window takes its time with each engine event.
class SlowWindow : public velquor::testing::FakeApp {
 public:
  using FakeApp::FakeApp;
  void emit_ordered(std::string_view event, const OrderedJson& payload) override {
    reporting = true;
    std::this_thread::sleep_for(200ms);
    FakeApp::emit_ordered(event, payload);
    reporting = false;
  }
  std::atomic<bool> reporting{false};
};

TEST_F(EngineFaults, ExitWaitsForTheRelaysBeforeTheApplicationGoes) {
  SlowWindow window(app_.states());
  prepare_skills();
  ASSERT_TRUE(morvanta::morvanta_start(window, state(), *app_.states().skills, *app_.states().titles));
  auto session = new_session();
  ASSERT_TRUE(send(session.id, "[[flood 20]]").ok);
  ASSERT_TRUE(wait_for([&] { return window.reporting.load(); }));
  shutdown_engine_on_exit(window.states());
  EXPECT_EQ(state().relays.running(), 0u);
  EXPECT_FALSE(window.reporting.load()) << "a relay still reports to an application that is going away";
}

TEST_F(EngineFaults, ExitEndsAStartStillCheckingTheEngineVersion) {
  // The engine takes 8 s to tell its version: longer than the exit waits for the slot.
  velquor::testing::ScopedEnv slow("MORVANTA_STANDIN_VERSION_SLEEP_MS", "8000");
  prepare_skills();
  auto starting = call_async("morvanta_start");
  ASSERT_TRUE(wait_for([&] { return state().client->try_lock_for(0ms) == nullptr; })) << "the start holds the slot";

  const auto asked = std::chrono::steady_clock::now();
  shutdown_engine_on_exit(app_.states());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s) << "the exit waited the version check out";
  ASSERT_EQ(starting.wait_for(2s), std::future_status::ready) << "the start goes on after the exit";
  EXPECT_FALSE(starting.get().ok);
  EXPECT_TRUE(starting.get().error.ends_with(": `--version` stopped: the program is exiting")) << starting.get().error;
  EXPECT_FALSE(*state().client->lock()) << "no engine was started behind the exit";
}

TEST_F(EngineFaults, ASendRefusedWithANullResultLeavesNoTurnBehind) {
  scenario({{"methods", {{"sendUserTurn", {{"reply", {{"result", nullptr}, {"error", {{"message", "refused"}}}}}}}}}});
  start();
  auto session = new_session();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto sent = send(session.id, "hello");
    EXPECT_FALSE(sent.ok);
    EXPECT_EQ(sent.error, "refused") << "attempt " << attempt << ": the refusal, not a turn left pending";
  }
}

TEST_F(EngineFaults, AnswersNeverReachANewerEngine) {
  // The old engine goes with its request 1 unanswered: replaced by a start, or dead on its own
  // (a crash in another task) and then replaced. Either way the new engine numbers its own
  // requests from 1 again, and its request 1 is pending when the late answer to the old one comes.
  for (const bool crashed : {false, true}) {
    SCOPED_TRACE(crashed ? "the old engine crashed" : "the old engine was restarted");
    const auto asked_before = approvals().size();
    const auto disconnects_before = events("morvanta-disconnected").size();
    start();
    auto session = new_session();
    ASSERT_TRUE(send(session.id, "[[approve-exec]]").ok);
    ASSERT_TRUE(wait_for([&] { return approvals().size() == asked_before + 1; }));
    const Json old_request = approvals().back();
    ASSERT_EQ(old_request["id"], 1);
    if (crashed) {
      auto other = new_session();
      (void)send(other.id, "[[crash]]");
      ASSERT_TRUE(wait_for([&] { return events("morvanta-disconnected").size() == disconnects_before + 1; }));
      EXPECT_EQ(events("morvanta-disconnected").back(), Json({{"generation", old_request["generation"]}}))
          << "the disconnection names the engine whose requests it ends";
    }

    next_trace();  // what the new engine reads
    start();
    auto second = new_session();
    ASSERT_TRUE(send(second.id, "[[approve-exec]]").ok);
    ASSERT_TRUE(wait_for([&] { return approvals().size() == asked_before + 2; }));
    const Json new_request = approvals().back();
    ASSERT_EQ(new_request["id"], 1) << "the new engine numbers its requests from 1 again";
    ASSERT_NE(new_request["generation"], old_request["generation"]);
    EXPECT_EQ(call("morvanta_list_approvals").value, Json::array({new_request}));

    auto approval =
        call("morvanta_respond_approval",
             {{"requestId", std::uint64_t{1}}, {"generation", old_request["generation"]}, {"decision", "approved"}});
    EXPECT_FALSE(approval.ok);
    EXPECT_EQ(approval.error, "Engine request 1 belongs to a Morvanta engine that is no longer running");
    auto input =
        call("morvanta_respond_user_input",
             {{"requestId", std::uint64_t{1}}, {"generation", old_request["generation"]}, {"answers", Json::object()}});
    EXPECT_EQ(input.error, approval.error);
    // An answer naming no engine that ever ran is refused alike.
    auto unknown_engine =
        call("morvanta_respond_approval",
             {{"requestId", std::uint64_t{1}}, {"generation", std::uint64_t{4242}}, {"decision", "approved"}});
    EXPECT_EQ(unknown_engine.error, approval.error);

    // The new request is untouched: still pending, nothing written to its engine or its records.
    EXPECT_EQ(call("morvanta_list_approvals").value, Json::array({new_request}));
    for (auto& record : read_jsonl(second.rollout)) EXPECT_NE(record.value("type", ""), "approval_decision");

    // An id this engine never filed is still answered, as before, when it names this engine.
    // The engine records what it reads in order, so once this answer shows up, anything written
    // for the refused calls would be there before it.
    auto unfiled =
        call("morvanta_respond_approval",
             {{"requestId", std::uint64_t{4242}}, {"generation", new_request["generation"]}, {"decision", "denied"}});
    EXPECT_TRUE(unfiled.ok) << unfiled.error;
    ASSERT_TRUE(wait_for([&] { return !responses().empty(); }));
    ASSERT_EQ(responses().size(), 1u) << "nothing of the old engine's request was written to the new engine";
    EXPECT_EQ(responses()[0]["id"], 4242);

    // The new engine's own request is answered by its generation.
    auto answered =
        call("morvanta_respond_approval",
             {{"requestId", std::uint64_t{1}}, {"generation", new_request["generation"]}, {"decision", "denied"}});
    ASSERT_TRUE(answered.ok) << answered.error;
    EXPECT_TRUE(turn_ended(second.id));
    EXPECT_EQ(call("morvanta_list_approvals").value, Json::array());
  }
}

TEST_F(EngineFaults, TheNotesOfWhichEngineFiledARequestDoNotPileUp) {
  start();
  auto session = new_session();
  auto ask = [&] {
    const auto before = approvals().size();
    EXPECT_TRUE(send(session.id, "[[approve-exec]]").ok);
    EXPECT_TRUE(wait_for([&] { return approvals().size() == before + 1; }));
    return approvals().back();
  };
  auto answer = [&](const Json& request) {
    return call("morvanta_respond_approval",
                {{"requestId", request["id"]}, {"generation", request["generation"]}, {"decision", "approved"}});
  };
  // Answered: nothing is kept.
  ASSERT_TRUE(answer(ask()).ok);
  EXPECT_TRUE(turn_ended(session.id));
  EXPECT_TRUE(state().request_origins->lock()->empty());
  // Interrupted: nothing is kept either.
  ask();
  ASSERT_TRUE(call("morvanta_interrupt", {{"sessionId", session.id}}).ok);
  EXPECT_TRUE(state().request_origins->lock()->empty());

  // Left unanswered by an engine that goes: kept while the next engine runs, so a late
  // answer is refused, and forgotten once that engine is gone too.
  start();
  session = new_session();
  const auto unanswered = ask();
  start();
  EXPECT_EQ(state().request_origins->lock()->size(), 1u);
  EXPECT_FALSE(answer(unanswered).ok);
  start();
  EXPECT_TRUE(state().request_origins->lock()->empty());
}

TEST_F(EngineFaults, AnEngineThatDiesMidTurnIsReportedOnceAndAStopOrRestartIsNot) {
  start();
  auto session = new_session();
  (void)send(session.id, "[[crash]]");
  ASSERT_TRUE(wait_for([&] { return events("morvanta-disconnected").size() == 1; }));
  EXPECT_EQ(events("morvanta-disconnected")[0], Json({{"generation", state().engine_generation->load()}}));
  auto refused = call("morvanta_new_session", {{"directory", nullptr}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "morvanta process is closed");

  // A start replaces the dead engine, and that engine's stop is the program's own doing.
  start();
  auto fresh = new_session();
  ASSERT_TRUE(send(fresh.id, "works again").ok);
  ASSERT_TRUE(turn_ended(fresh.id));
  ASSERT_TRUE(call("morvanta_stop").ok);
  start();
  EXPECT_TRUE(wait_for([&] { return state().relays.running() <= 2u; }));
  EXPECT_EQ(events("morvanta-disconnected").size(), 1u);
}

TEST_F(EngineFaults, AStartWhoseRelayGetsNoThreadClosesItsEngineAndFails) {
  // No thread at all (the event relay is refused), and one (the approval relay is refused).
  for (int threads : {0, 1}) {
    SCOPED_TRACE(threads);
    app_.states().morvanta = std::make_shared<MorvantaState>(
        dir_ / ("sessions-" + std::to_string(threads)),
        std::make_shared<expert_history::ExpertHistoryStore>(dir_ / ".velquor/expert-history"),
        velquor::testing::refusing_thread_starter(threads));
    prepare_skills();
    auto started = call("morvanta_start");
    EXPECT_FALSE(started.ok);
    EXPECT_NE(started.error.find("Failed to start the engine's relays"), std::string::npos) << started.error;
    ASSERT_FALSE(received("initialize").empty()) << "the engine itself had started";
    EXPECT_FALSE(*state().client->lock()) << "no engine is left without its relays";
    EXPECT_TRUE(wait_for([] { return velquor::testing::children_named(::getpid(), "morvanta").empty(); }))
        << "the engine was closed";
    EXPECT_TRUE(state().relays.join_for(5s)) << "a relay that did start ended with its engine";
    EXPECT_TRUE(events("morvanta-disconnected").empty()) << "closing it was the program's own doing";
    next_trace();
  }
}

TEST_F(EngineFaults, ATurnGoesWithItsEngineSoALaterSendFailsAtOnce) {
  start();
  auto session = new_session();
  (void)send(session.id, "[[crash]]");
  ASSERT_TRUE(wait_for([&] { return events("morvanta-disconnected").size() == 1; }));
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto sent = send(session.id, "again");
    EXPECT_FALSE(sent.ok);
    EXPECT_EQ(sent.error, "morvanta process is closed") << "attempt " << attempt << ": the dead turn still held";
  }
}

// The history of a turn its engine never ended says how it ended, as the window did live.
TEST_F(EngineFaults, ATurnItsEngineNeverEndedKeepsItsEndInTheHistory) {
  start();
  auto crashed = new_session();
  (void)send(crashed.id, "[[crash]]");
  ASSERT_TRUE(wait_for([&] { return events("morvanta-disconnected").size() == 1; }));
  start();
  // Beside the hung turn, whose stop is asked, a turn of the same engine nobody asked to stop.
  auto slow = new_session();
  (void)send(slow.id, "[[slow 60]]");
  auto hung = new_session();
  (void)send(hung.id, "[[hang]]");
  ASSERT_TRUE(wait_for([&] {
    auto types = event_types(hung.id);
    auto slow_types = event_types(slow.id);
    return std::count(types.begin(), types.end(), "task_started") > 0 &&
           std::count(slow_types.begin(), slow_types.end(), "task_started") > 0;
  }));
  ASSERT_TRUE(call("morvanta_interrupt", {{"sessionId", hung.id}}).ok);
  start();  // the next start closes the hung engine

  const auto last_event = [](const std::string& rollout) -> Json {
    Json last;
    for (const auto& line : read_jsonl(rollout)) {
      if (line.value("type", "") == "event_msg") last = line["payload"];
    }
    return last;
  };
  ASSERT_TRUE(wait_for([&] { return last_event(hung.rollout).value("type", "") == "turn_aborted"; }))
      << last_event(hung.rollout);
  EXPECT_EQ(last_event(crashed.rollout), Json({{"message", "Morvanta connection closed"}, {"type", "error"}}));
  // The turn nobody asked to stop was cut off with its engine.
  ASSERT_TRUE(wait_for([&] { return last_event(slow.rollout).value("type", "") == "error"; }))
      << last_event(slow.rollout);
  EXPECT_EQ(last_event(slow.rollout), Json({{"message", "Morvanta connection closed"}, {"type", "error"}}));
  EXPECT_EQ(events("morvanta-disconnected").size(), 1u) << "closing the hung engine is the program's own doing";

  // Both ends are the program's records, not the engine's: an expert attempt that a restart
  // cut off is uncertain, not cancelled by the person (nor interrupted by the program).
  for (const auto* rollout : {&crashed.rollout, &hung.rollout, &slow.rollout}) {
    const Json last = read_jsonl(*rollout).back();
    EXPECT_EQ(last.value("debugSource", ""), "velquor_host") << last;
    auto attempt = velquor::morvanta::read_rollout_history(*rollout, 0, std::nullopt, /*skip_host=*/true);
    ASSERT_TRUE(attempt) << attempt.error();
    for (const velquor::morvanta::AttemptFacts& facts :
         {velquor::morvanta::AttemptFacts{}, velquor::morvanta::AttemptFacts{true}}) {
      EXPECT_EQ(velquor::morvanta::classify_attempt_outcome(facts, *attempt),
                velquor::morvanta::AttemptOutcome::Uncertain)
          << *rollout;
    }
  }
}

// A stop that comes right after the engine died, before its events were all relayed, is not
// taken for the cause of the death: the history and the window still say the engine went.
TEST_F(EngineFaults, AStopRightAfterTheEngineDiedLeavesTheDeathOnRecord) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t disconnects = events("morvanta-disconnected").size();
    start();
    auto session = new_session();
    std::shared_ptr<MorvantaClient> client = state().client_weak.lock()->lock();
    ASSERT_TRUE(client && client->engine_process());
    (void)send(session.id, "[[crash]]");
    ASSERT_TRUE(client->engine_process()->wait_for(std::chrono::seconds(10)));
    client.reset();
    ASSERT_TRUE(call("morvanta_stop").ok);
    ASSERT_TRUE(wait_for([&] { return state().relays.running() == 0u; }));
    Json last;
    for (const auto& line : read_jsonl(session.rollout)) {
      if (line.value("type", "") == "event_msg") last = line["payload"];
    }
    EXPECT_EQ(last, Json({{"message", "Morvanta connection closed"}, {"type", "error"}}));
    EXPECT_EQ(events("morvanta-disconnected").size(), disconnects + 1);
  }
}

TEST_F(EngineFaults, TitleConversationsNeverReachTheWindow) {
  start();
  auto title = new_session();
  auto visible = new_session();
  state().background_conversations->lock()->insert(title.id);
  ASSERT_TRUE(send(title.id, "[[approve-exec]]").ok);
  ASSERT_TRUE(wait_for([&] { return responses().size() == 1; }));
  EXPECT_EQ(responses()[0]["result"], Json({{"decision", "denied"}})) << "refused at once";
  ASSERT_TRUE(send(visible.id, "[[error 42]]").ok);
  ASSERT_TRUE(turn_ended(visible.id));
  EXPECT_TRUE(event_types(title.id).empty());
  EXPECT_TRUE(approvals().empty());
  EXPECT_TRUE(state().pending_requests->lock()->empty());
  // The error of the visible session is kept in its rollout as a host copy.
  int copies = 0;
  for (auto& record : read_jsonl(visible.rollout)) copies += record.value("debugSource", "") == "velquor_host";
  EXPECT_EQ(copies, 1);
}

TEST_F(EngineFaults, EventRelayKeepsUpWithBursts) {
  start();
  auto session = new_session();
  ASSERT_TRUE(send(session.id, "[[flood 3000]]").ok);
  ASSERT_TRUE(turn_ended(session.id));
  auto types = event_types(session.id);
  EXPECT_EQ(std::count(types.begin(), types.end(), "agent_message_content_delta"), 3000) << "no event lost";
  EXPECT_EQ(types.back(), "task_complete");
  // The relay is still there for the next turn.
  ASSERT_TRUE(send(session.id, "after the flood").ok);
  EXPECT_TRUE(wait_for([&] {
    auto all = event_types(session.id);
    return std::count(all.begin(), all.end(), "task_complete") == 2;
  }));
}

TEST_F(EngineFaults, ExpertTaskIsStartedAtMostOnce) {
  start();
  auto session = new_session();
  auto plain = new_session();
  {
    auto lock = state().expert_history->acquire();
    ASSERT_TRUE(state().expert_history->save(expert_history::new_expert_history(session.id, session.rollout)));
    ASSERT_TRUE(state().expert_history->save(expert_history::new_expert_history(plain.id, plain.rollout)));
  }
  // The configure command is not built yet: its record is placed in the state.
  ExpertSessionConfiguration configuration;
  configuration.context =
      experts::ExpertRunContext{"cfg-1", "lt-1", false, experts::ExpertBadge{"w", "1", "Writer", "u"}};
  configuration.configuration_id = "cfg-1";
  configuration.model = "wrenfold-writer";
  configuration.ready = true;
  state().expert_sessions.lock()->emplace(session.id, configuration);

  const Json display = Json::parse(R"({"parts":[{"type":"text","text":"write"}]})");
  EXPECT_EQ(send(session.id, "write").error, "The task's expert configuration is missing or no longer current");
  EXPECT_EQ(send(plain.id, "write", {{"expertConfigurationId", "cfg-1"}, {"expertDisplay", display}}).error,
            "Expert session is not configured");
  EXPECT_EQ(send(plain.id, "write").error, "Restore expert task configuration before sending a message");
  EXPECT_EQ(send(session.id, "write", {{"expertConfigurationId", "cfg-1"}}).error,
            "Expert task display input is missing");
  EXPECT_TRUE(received("sendUserTurn").empty());

  auto first = send(session.id, "write", {{"expertConfigurationId", "cfg-1"}, {"expertDisplay", display}});
  ASSERT_TRUE(first.ok) << first.error;
  ASSERT_TRUE(turn_ended(session.id));
  auto turns = received("sendUserTurn");
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0]["params"]["model"], "wrenfold-writer");
  for (auto& event : events("morvanta-event")) {
    if (event["conversationId"] == session.id) {
      EXPECT_EQ(event["expertContext"]["configurationId"], "cfg-1") << event.dump();
    }
  }
  auto history = expert_history::load_expert_history_locked(*state().expert_history, session.id);
  ASSERT_TRUE(history && *history);
  ASSERT_EQ((*history)->attempts.size(), 1u);
  EXPECT_TRUE((*history)->attempts[0].accepted);
  EXPECT_EQ(state().expert_sessions.lock()->at(session.id).submission, SubmissionState::Submitted);

  auto repeated = send(session.id, "write", {{"expertConfigurationId", "cfg-1"}, {"expertDisplay", display}});
  EXPECT_TRUE(repeated.ok) << repeated.error;
  EXPECT_EQ(received("sendUserTurn").size(), 1u) << "the identical send is answered without a second task";
  EXPECT_EQ(send(session.id, "write more", {{"expertConfigurationId", "cfg-1"}, {"expertDisplay", display}}).error,
            "The expert configuration has already been used for a different submission");
}

TEST_F(EngineFaults, UnknownOutcomeIsNeverResent) {
  scenario({{"methods", {{"sendUserTurn", {{"no_reply", true}}}}}});
  start();
  auto session = new_session();
  {
    auto lock = state().expert_history->acquire();
    ASSERT_TRUE(state().expert_history->save(expert_history::new_expert_history(session.id, session.rollout)));
  }
  ExpertSessionConfiguration configuration;
  configuration.context = experts::ExpertRunContext{"cfg-1", "lt-1", false, std::nullopt};
  configuration.configuration_id = "cfg-1";
  configuration.model = "m";
  configuration.ready = true;
  state().expert_sessions.lock()->emplace(session.id, configuration);
  const Json display = Json::parse(R"({"parts":[]})");
  auto sending = call_async("morvanta_send_message", {{"sessionId", session.id},
                                                      {"parts", Json::parse(R"([{"type":"text","text":"x"}])")},
                                                      {"expertConfigurationId", "cfg-1"},
                                                      {"expertDisplay", display}});
  ASSERT_TRUE(wait_for([&] { return received("sendUserTurn").size() == 1; }));
  // The engine goes away without answering: the outcome is unknown.
  std::shared_ptr<MorvantaClient> client = state().client_weak.lock()->lock();
  ASSERT_TRUE(client);
  client->close();
  EXPECT_FALSE(sending.get().ok);
  client.reset();
  EXPECT_EQ(state().expert_sessions.lock()->at(session.id).submission, SubmissionState::Unconfirmed);
  auto history = expert_history::load_expert_history_locked(*state().expert_history, session.id);
  ASSERT_TRUE(history && *history);
  ASSERT_EQ((*history)->attempts.size(), 1u);
  EXPECT_FALSE((*history)->attempts[0].accepted);
}

}  // namespace
}  // namespace velquor::commands::morvanta::testing
