// The expert workflow through the router against the stand-in engine: configure, send,
// record an offer, decide it, continue the task, replay and recover after a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/morvanta/common.hpp"
#include "commands_morvanta/sessions_harness.hpp"
#include "expert_history/store.hpp"

namespace velquor::commands::morvanta::testing {
namespace {

// Each configure() call sends this text. The first test expects it at the very end of the engine's
// baseInstructions, after a blank line, so whatever comes before it there is left open.
constexpr const char* kInstructions =
    "<velquor_experts_instructions>\nRecommend an expert when one fits.\n</velquor_experts_instructions>";

// A full expert definition that plays three parts: it is parsed into the catalog, passed to
// configure() as the chosen expert, and compared whole with what morvanta_expert_definition
// answers. A changed field must therefore survive that round trip, and id, version, name and
// icon_url also appear in the badge that the replay test spells out.
Json writer_expert() {
  return Json::parse(R"({"skill_package_urls":["https://x/writer.zip"],"id":"writer","version":"1","name":"Writer",
    "icon_url":"https://x/w.png","tags":["docs"],"description":"Writes","role_instructions":"Write well.",
    "model":null,"example_prompts":[]})");
}

// The helpers wrap one router command each, and a test chains them in the order of the workflow:
// configure(), send_under(), wait_ends(), record(), decide(), then configure() again with
// continuation set. Most return the Outcome unchecked, so that a test can examine a refusal as
// easily as a success.
class Experts : public SessionsFixture {
 protected:
  // Replaces the whole catalog under its lock, so it can also be called in the middle of a test to
  // put the plain writer back after another definition was stored. The parsed result is
  // dereferenced directly, so writer_expert() must stay a definition that read_expert accepts.
  void prepare_skills_with_writer() {
    *app_.states().skills->lock() = std::vector<experts::Expert>{*experts::read_expert(writer_expert())};
  }
  void start_with_catalog() {
    prepare_skills_with_writer();
    auto started = call("morvanta_start");
    // A failed ASSERT returns from this helper alone; the calling test records the failure and
    // runs on.
    ASSERT_TRUE(started.ok) << started.error;
  }

  // The configuration ID names one attempt at preparing the session, while the logical ID names
  // the task. A continuation therefore takes a new configuration ID and repeats the logical one,
  // as in "cfg-1" then "cfg-2", both for "lt-1".
  Outcome configure(const std::string& session, const std::string& configuration, const std::string& logical,
                    bool continuation = false, const Json& expert = nullptr, const std::string& account = "acct") {
    Json args{{"sessionId", session},     {"account", account},           {"configurationId", configuration},
              {"logicalTurnId", logical}, {"continuation", continuation}, {"instructions", kInstructions}};
    // A task without an expert leaves the key out instead of sending null.
    if (!expert.is_null()) args["expert"] = expert;
    return call("morvanta_configure_expert_session", args);
  }
  // The layout has a version but no nodes. The replay test relies on that gap: it expects the
  // nodes to come back equal to the parts.
  static Json display(const std::string& text) {
    return {{"parts", Json::array({{{"type", "text"}, {"text", text}}})}, {"layout", {{"version", 1}}}};
  }
  // The same text serves as message and as display, so two calls with equal arguments are
  // identical submissions and a different text makes both differ.
  Outcome send_under(const std::string& session, const std::string& configuration, const std::string& text) {
    return send(session, text, {{"expertConfigurationId", configuration}, {"expertDisplay", display(text)}});
  }
  // Counts finished and aborted turns alike, over the whole life of the session. The number never
  // starts again for a new task, so a test waiting for a continuation has to ask for 2.
  std::size_t ends(const std::string& session) {
    auto types = event_types(session);
    return std::count(types.begin(), types.end(), "task_complete") +
           std::count(types.begin(), types.end(), "turn_aborted");
  }
  bool wait_ends(const std::string& session, std::size_t count) {
    return wait_for([&] { return ends(session) >= count; });
  }
  // Needed before stopping a held task: a send that was accepted does not yet prove that the
  // engine has begun the turn.
  bool wait_started(const std::string& session, std::size_t count = 1) {
    return wait_for([&] {
      auto types = event_types(session);
      return static_cast<std::size_t>(std::count(types.begin(), types.end(), "task_started")) >= count;
    });
  }

  static std::string markup(const std::string& id = "writer") {
    return "<expert_call name=\"" + id + "\"><reason>这个任务适合由专家完成</reason></expert_call>";
  }
  // The target is the full definition and the inputs are empty. A replayed offer differs on both
  // points: the target is cut down to a badge and the inputs hold the display of the attempt. The
  // expiry is an absolute time in milliseconds, so now_millis() + 30000 leaves 30 seconds to
  // decide.
  static Json offer(const std::string& request_id, std::uint64_t expires_at, const std::string& question = markup()) {
    return {{"requestId", request_id}, {"originalQuestion", question}, {"kind", "recommend"},
            {"expiresAt", expires_at}, {"target", writer_expert()},    {"selected", nullptr},
            {"inputs", Json::array()}};
  }
  Outcome record(const std::string& session, const std::string& logical, const Json& the_offer) {
    return call("morvanta_record_expert_offer",
                {{"sessionId", session}, {"logicalTurnId", logical}, {"offer", the_offer}});
  }
  // The accepted flag is what the user asks for. The answer reports it as requestedAccepted,
  // beside the accepted value that took effect, and the two differ once an offer has expired.
  Outcome decide(const std::string& session, const std::string& logical, const std::string& request, bool accepted) {
    return call("morvanta_decide_expert_question",
                {{"sessionId", session}, {"logicalTurnId", logical}, {"requestId", request}, {"accepted", accepted}});
  }
  // On failure the error text is returned in place of a status, so a comparison in a test prints
  // the reason for the mismatch.
  std::string recovery_status(const std::string& session) {
    auto recovered = call("morvanta_expert_recovery", {{"sessionId", session}});
    EXPECT_TRUE(recovered.ok) << recovered.error;
    return recovered.ok && recovered.value.is_object() ? recovered.value.value("status", "") : recovered.error;
  }
  Json history(const std::string& session) {
    auto loaded = call("morvanta_expert_history", {{"sessionId", session}});
    EXPECT_TRUE(loaded.ok) << loaded.error;
    return loaded.value;
  }

  // A session whose expert task made a recommendation that ended normally.
  Session recommending_session(const std::string& logical = "lt-1") {
    // EXPECT is used throughout because the ASSERT macros need a function that returns void. The
    // configuration ID is built from the logical one, so "lt-1" is prepared as "cfg-lt-1", and a
    // later configure() of the session needs another ID.
    auto session = new_session();
    EXPECT_TRUE(configure(session.id, "cfg-" + logical, logical).ok);
    EXPECT_TRUE(send_under(session.id, "cfg-" + logical, "[[expert-offer writer]]").ok);
    EXPECT_TRUE(wait_ends(session.id, 1));
    return session;
  }
};

// Follows one task through its recovery states: complete after the recommending turn,
// awaiting_choice once the offer is recorded, decision_pending once it is decided, and complete
// again after the continuation has run.
TEST_F(Experts, RecommendationAcceptedInTimeContinuesTheTaskAndReplayShowsBothAttempts) {
  start_with_catalog();
  auto session = new_session();
  auto configured = configure(session.id, "cfg-1", "lt-1");
  ASSERT_TRUE(configured.ok) << configured.error;
  EXPECT_TRUE(configured.value.is_null());
  auto resumed = received("resumeConversation");
  // Configuring works by resuming the conversation in the engine with new overrides, exactly once,
  // before any message is sent.
  ASSERT_EQ(resumed.size(), 1u);
  const Json& overrides = resumed[0]["params"]["overrides"];
  EXPECT_EQ(resumed[0]["params"]["path"], session.rollout);
  EXPECT_EQ(overrides["model"], "wrenfold1.0");
  EXPECT_EQ(overrides["cwd"], session.directory);
  EXPECT_EQ(overrides["approvalPolicy"], "on-request");
  EXPECT_TRUE(overrides["baseInstructions"].get<std::string>().ends_with(std::string("\n\n") + kInstructions));
  EXPECT_FALSE(overrides.contains("profile"));

  ASSERT_TRUE(send_under(session.id, "cfg-1", "[[expert-offer writer]]").ok);
  ASSERT_TRUE(wait_ends(session.id, 1));
  // The engine's turn has simply ended here. Nothing waits for a choice until the offer is
  // recorded.
  EXPECT_EQ(recovery_status(session.id), "complete");

  auto recorded = record(session.id, "lt-1", offer("req-1", now_millis() + 30000));
  ASSERT_TRUE(recorded.ok) << recorded.error;
  EXPECT_EQ(recovery_status(session.id), "awaiting_choice");
  // Recording is not repeatable, even with the same request ID: an attempt that already has an
  // open choice no longer qualifies. Deciding differs, since an equal repeat gets the first
  // answer.
  auto again = record(session.id, "lt-1", offer("req-1", now_millis() + 30000));
  EXPECT_EQ(again.error, "Expert recommendation was not a completed, execution-free turn");

  auto decided = decide(session.id, "lt-1", "req-1", true);
  ASSERT_TRUE(decided.ok) << decided.error;
  EXPECT_EQ(decided.value["accepted"], true);
  EXPECT_EQ(decided.value["requestedAccepted"], true);
  EXPECT_TRUE(decided.value["appendedInputs"].is_null());
  EXPECT_EQ(recovery_status(session.id), "decision_pending");

  // Accepting only stores the decision. The expert becomes active with the next configure(), so
  // the session still has no definition at this point.
  auto none = call("morvanta_expert_definition", {{"sessionId", session.id}});
  EXPECT_TRUE(none.ok && none.value.is_null()) << "the task ran without an expert";

  // The continuation under the accepted expert, on the same logical task.
  auto continued = configure(session.id, "cfg-2", "lt-1", true, writer_expert());
  ASSERT_TRUE(continued.ok) << continued.error;
  ASSERT_TRUE(send_under(session.id, "cfg-2", "please write it").ok);
  // The recommending turn counted as the first end, so the continuation brings the second.
  ASSERT_TRUE(wait_ends(session.id, 2));
  // Recording and deciding sent no turn of their own; the two messages are the whole traffic.
  EXPECT_EQ(received("sendUserTurn").size(), 2u);

  auto replay = call("morvanta_expert_replay", {{"sessionId", session.id}});
  ASSERT_TRUE(replay.ok) << replay.error;
  const Json& segments = replay.value["segments"];
  // One leading segment belongs to no attempt, followed by one segment for each of the two
  // attempts.
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_TRUE(segments[0]["attempt"].is_null());
  const Json& first = segments[1]["attempt"];
  EXPECT_EQ(first["context"]["configurationId"], "cfg-1");
  EXPECT_TRUE(first["context"]["expert"].is_null());
  // The call ID is the request ID with "xml:" in front, which also matters for the length limit
  // tested further down.
  EXPECT_EQ(first["choice"]["callId"], "xml:req-1");
  EXPECT_EQ(first["choice"]["decision"]["accepted"], true);
  EXPECT_EQ(first["choice"]["offer"]["target"],
            Json({{"id", "writer"}, {"version", "1"}, {"name", "Writer"}, {"iconUrl", "https://x/w.png"}}))
      << "older attempts keep only the badge of their offer";
  // The offer was recorded with empty inputs, so this value was filled in from the attempt's own
  // display.
  EXPECT_EQ(first["choice"]["offer"]["inputs"], Json::array({first["display"]}));
  EXPECT_EQ(first["display"]["layout"]["nodes"], first["display"]["parts"]);
  const Json& second = segments[2]["attempt"];
  EXPECT_EQ(second["context"]["continuation"], true);
  EXPECT_EQ(second["context"]["expert"]["id"], "writer");
  bool offered_in_first = false;
  // The scan covers the whole segment because the position of the message is not part of the
  // contract. Events without a message field read as an empty string and cannot match.
  for (const auto& event : segments[1]["events"]) offered_in_first |= event.value("message", "") == markup();
  EXPECT_TRUE(offered_in_first);
  // Recovery looks at the latest attempt. The second one made no offer, so the accepted choice of
  // the first no longer shows.
  EXPECT_EQ(recovery_status(session.id), "complete");

  auto definition = call("morvanta_expert_definition", {{"sessionId", session.id}});
  ASSERT_TRUE(definition.ok) << definition.error;
  EXPECT_EQ(definition.value, writer_expert());
}

TEST_F(Experts, OfferOfATurnThatRanACommandIsRefusedAndRegistersNothing) {
  start_with_catalog();
  auto session = new_session();
  ASSERT_TRUE(configure(session.id, "cfg-1", "lt-1").ok);
  ASSERT_TRUE(send_under(session.id, "cfg-1", "[[expert-offer-exec writer]]").ok);
  ASSERT_TRUE(wait_ends(session.id, 1));
  auto refused = record(session.id, "lt-1", offer("req-1", now_millis() + 30000));
  EXPECT_EQ(refused.error, "Expert recommendation was not a completed, execution-free turn");
  // This refusal comes before the question is registered, so no call ID remains. An offer refused
  // later, for its snapshot, does leave one behind.
  EXPECT_EQ(history(session.id)["attempts"][0]["expertQuestionCallIds"], Json::array());
  EXPECT_EQ(recovery_status(session.id), "complete");
}

TEST_F(Experts, ExpiredOfferIsDeclinedAndCountsAsARejection) {
  start_with_catalog();
  auto session = recommending_session();
  ASSERT_TRUE(record(session.id, "lt-1", offer("req-1", now_millis() - 1)).ok) << "expiry matters only to decisions";
  auto decided = decide(session.id, "lt-1", "req-1", true);
  ASSERT_TRUE(decided.ok) << decided.error;
  // The request is kept as it was made, while the effective answer turns into a refusal because
  // the offer ran out one millisecond before it was recorded.
  EXPECT_EQ(decided.value["requestedAccepted"], true);
  EXPECT_EQ(decided.value["accepted"], false);
  auto repeat = decide(session.id, "lt-1", "req-1", true);
  EXPECT_EQ(repeat.value, decided.value) << "a repeat answers the first decision";
  // Repeats are compared with the request and not with its effect. The effective answer is already
  // false, yet asking for false now contradicts the earlier true and is refused.
  EXPECT_EQ(decide(session.id, "lt-1", "req-1", false).error, "Expert choice was already resolved differently");
  // Three decide calls were made, but one rejection is counted: neither the repeat nor the
  // contradiction changes the policy.
  EXPECT_EQ(history(session.id)["policy"],
            Json({{"rejectedExpertIds", {"writer"}}, {"consecutiveRejections", 1}, {"stopped", false}}));
}

// The recommending turn is over by now, so the stop has no running turn to abort. It still has to
// settle the open choice, and recovery then reports cancelled.
TEST_F(Experts, UserStopDuringAnOfferCancelsIt) {
  start_with_catalog();
  auto session = recommending_session();
  ASSERT_TRUE(record(session.id, "lt-1", offer("req-1", now_millis() + 30000)).ok);
  auto stopped = call("morvanta_stop_and_wait", {{"sessionId", session.id}, {"internal", false}});
  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_EQ(history(session.id)["attempts"][0]["choice"]["cancelled"], true);
  EXPECT_EQ(recovery_status(session.id), "cancelled");
}

// An internal stop leaves the task interrupted, a state that allows a continuation of the same
// logical task but blocks a different one. A user stop reports cancelled instead.
TEST_F(Experts, InternalStopInterruptsTheTaskWhichMayThenContinue) {
  start_with_catalog();
  auto session = new_session();
  ASSERT_TRUE(configure(session.id, "cfg-1", "lt-1").ok);
  ASSERT_TRUE(send_under(session.id, "cfg-1", "[[hold]]").ok);
  ASSERT_TRUE(wait_started(session.id));
  // The held turn is still running, so even a continuation of the same task is refused until the
  // stop has finished.
  EXPECT_EQ(configure(session.id, "cfg-2", "lt-1", true).error,
            "Stop the current task before changing the active expert");
  auto stopped = call("morvanta_stop_and_wait", {{"sessionId", session.id}, {"internal", true}});
  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_EQ(recovery_status(session.id), "interrupted");
  EXPECT_EQ(decide(session.id, "lt-1", "req-1", true).error, "Expert decision has no matching running task");
  // The interrupted task has to be taken up first. Another logical ID is turned away here, while
  // "lt-1" is accepted just below.
  EXPECT_EQ(configure(session.id, "cfg-2", "lt-other", true).error,
            "上一个专家任务的执行状态尚未确认，需先恢复或核对，不能直接重新提交");
  auto continued = configure(session.id, "cfg-3", "lt-1", true);
  EXPECT_TRUE(continued.ok) << continued.error;
}

// Each map key is both the name of a session and the status expected for it after the restart, so
// the final loop can compare the two directly.
TEST_F(Experts, AfterARestartRecoveryReportsEachAttemptsState) {
  start_with_catalog();
  std::map<std::string, Session> sessions;
  sessions["complete"] = new_session();
  ASSERT_TRUE(configure(sessions["complete"].id, "c1", "lt").ok);
  ASSERT_TRUE(send_under(sessions["complete"].id, "c1", "plain work").ok);
  ASSERT_TRUE(wait_ends(sessions["complete"].id, 1));

  sessions["awaiting_choice"] = recommending_session();
  ASSERT_TRUE(record(sessions["awaiting_choice"].id, "lt-1", offer("r1", now_millis() + 30000)).ok);
  sessions["decision_pending"] = recommending_session();
  ASSERT_TRUE(record(sessions["decision_pending"].id, "lt-1", offer("r2", now_millis() + 30000)).ok);
  ASSERT_TRUE(decide(sessions["decision_pending"].id, "lt-1", "r2", false).ok);

  // The loop names are again the expected statuses. The internal flag is true just for
  // "interrupted", and it alone separates the two outcomes.
  for (const char* stop : {"cancelled", "interrupted"}) {
    sessions[stop] = new_session();
    ASSERT_TRUE(configure(sessions[stop].id, "c1", "lt").ok);
    ASSERT_TRUE(send_under(sessions[stop].id, "c1", "[[hold]]").ok);
    ASSERT_TRUE(wait_started(sessions[stop].id));
    ASSERT_TRUE(call("morvanta_stop_and_wait",
                     {{"sessionId", sessions[stop].id}, {"internal", std::string(stop) == "interrupted"}})
                    .ok);
  }
  // Last: the engine dies in the middle of a task, which never ends.
  sessions["uncertain"] = new_session();
  ASSERT_TRUE(configure(sessions["uncertain"].id, "c1", "lt").ok);
  ASSERT_TRUE(send_under(sessions["uncertain"].id, "c1", "[[crash]]").ok);
  // The default of true keeps the wait going while the answer lacks the field. The crash has to be
  // noticed before the restart below.
  ASSERT_TRUE(wait_for([&] { return !call("morvanta_health").value.value("healthy", true); }));

  call("morvanta_stop");
  next_trace();
  ASSERT_TRUE(call("morvanta_start").ok);
  // After a restart the session ID alone is not enough, because the path of its history is unknown
  // until the session is activated through its rollout file. The refusal is checked first, then
  // the activation.
  for (auto& [status, session] : sessions) {
    EXPECT_EQ(call("morvanta_expert_recovery", {{"sessionId", session.id}}).error,
              "Conversation history path is missing; reload the session list")
        << status;
    auto activated = call("morvanta_activate_session", {{"path", session.rollout}});
    ASSERT_TRUE(activated.ok) << status << ": " << activated.error;
  }
  // A separate loop, so each status is read after the other sessions have been activated too.
  for (auto& [status, session] : sessions) {
    auto recovered = call("morvanta_expert_recovery", {{"sessionId", session.id}});
    ASSERT_TRUE(recovered.ok) << status << ": " << recovered.error;
    EXPECT_EQ(recovered.value["status"], status);
    EXPECT_TRUE(recovered.value["attempt"].is_object()) << status;
    EXPECT_TRUE(recovered.value["policy"].contains("stopped")) << status;
  }
  // A session that never had an expert task answers null, which is a success and not an error.
  EXPECT_EQ(call("morvanta_expert_recovery", {{"sessionId", new_session().id}}).value, Json(nullptr));
}

// Two checks guard the size of a request ID. The identity check comes first and refuses 253
// characters; the snapshot check refuses 129 and 252, but after the question was registered.
TEST_F(Experts, OfferIdentityLimitsAndQuestionCount) {
  start_with_catalog();
  auto session = recommending_session();
  const auto expires = now_millis() + 30000;
  auto ids = [&] { return history(session.id)["attempts"][0]["expertQuestionCallIds"]; };
  // With the "xml:" prefix 253 characters make a call ID of 257, while 252 make 256 and pass this
  // check.
  EXPECT_EQ(record(session.id, "lt-1", offer(std::string(253, 'a'), expires)).error,
            "Invalid expert question identity");
  EXPECT_EQ(ids(), Json::array());
  for (std::size_t size : {129u, 252u}) {
    EXPECT_EQ(record(session.id, "lt-1", offer(std::string(size, 'b'), expires)).error,
              "Invalid expert choice snapshot")
        << size;
  }
  EXPECT_EQ(ids(), Json::array({"xml:" + std::string(129, 'b'), "xml:" + std::string(252, 'b')}))
      << "an offer refused after its question was registered leaves the registration";
  // Fill the attempt up to 64 questions.
  {
    // Writes to the store directly, since one attempt cannot record that many offers through the
    // command. The lock spans load and save, and the block releases it before record() needs the
    // store again.
    auto& store = *state().expert_history;
    auto lock = store.acquire();
    auto loaded = store.load_existing(session.id);
    ASSERT_TRUE(loaded);
    auto& list = loaded->attempts.back().expert_question_call_ids;
    // Two IDs are already registered, so the loop adds 62, from "xml:q0" to "xml:q61".
    for (int i = 0; list.size() < 64; ++i) list.push_back("xml:q" + std::to_string(i));
    ASSERT_TRUE(store.save(*loaded));
  }
  EXPECT_EQ(record(session.id, "lt-1", offer("q-new", expires)).error, "Too many expert questions in one task");
  // "q0" is among the IDs filled in above, so this offer passes at the limit where a new one has
  // just been refused.
  auto kept = record(session.id, "lt-1", offer("q0", expires));
  EXPECT_TRUE(kept.ok) << "a registered question never counts twice: " << kept.error;
  EXPECT_EQ(ids().size(), 64u);
}

// Six equal sends race under one configuration. One of them starts the turn, and the others must
// report success without starting another.
TEST_F(Experts, ConcurrentSendsUnderOneConfigurationStartOneTask) {
  start_with_catalog();
  auto session = new_session();
  ASSERT_TRUE(configure(session.id, "cfg-1", "lt-1").ok);
  std::vector<std::shared_future<Outcome>> sends;
  for (int i = 0; i < 6; ++i) {
    sends.push_back(
        call_async("morvanta_send_message", {{"sessionId", session.id},
                                             {"parts", Json::array({{{"type", "text"}, {"text", "the task"}}})},
                                             {"expertConfigurationId", "cfg-1"},
                                             {"expertDisplay", display("the task")}}));
  }
  // The futures are shared, so get() may be called a second time for the error text.
  for (auto& sent : sends) EXPECT_TRUE(sent.get().ok) << sent.get().error;
  ASSERT_TRUE(wait_ends(session.id, 1));
  EXPECT_TRUE(send_under(session.id, "cfg-1", "the task").ok) << "an identical resend is answered as sent";
  EXPECT_EQ(send_under(session.id, "cfg-1", "another task").error,
            "The expert configuration has already been used for a different submission");
  // Eight sends were made in total, six racing, one equal and one different, and a single turn
  // reached the engine.
  EXPECT_EQ(received("sendUserTurn").size(), 1u);
  EXPECT_EQ(history(session.id)["attempts"].size(), 1u);
}

TEST_F(Experts, ConfigurationIdentityAccountAndEngineFaults) {
  start_with_catalog();
  auto session = new_session();
  ASSERT_TRUE(configure(session.id, "cfg-1", "lt-1").ok);
  EXPECT_TRUE(configure(session.id, "cfg-1", "lt-1").ok) << "a repeat of a ready configuration";
  EXPECT_EQ(received("resumeConversation").size(), 1u) << "the repeat calls no engine";
  EXPECT_EQ(configure(session.id, "cfg-1", "lt-2").error, "Expert configuration ID was reused with different contents");
  EXPECT_EQ(configure(session.id, "cfg-1", "lt-1", false, nullptr, "other").error,
            "Expert session belongs to another account");
  EXPECT_EQ(configure(session.id, "cfg-9", "lt-9", true).error, "Expert continuation has no previous task");
  auto fresh_session = new_session();
  EXPECT_EQ(configure(fresh_session.id, "cfg-1", "lt-1", true).error, "Expert continuation has no previous task");
  EXPECT_EQ(history(fresh_session.id)["attempts"], Json::array()) << "the history created on the way stays";
  auto foreign = writer_expert();
  // The ID still matches the catalog entry, so this shows that the lookup does not go by ID alone.
  foreign["version"] = "2";
  EXPECT_EQ(configure(session.id, "cfg-2", "lt-2", false, foreign).error,
            "expert_package_unavailable:Expert is not in the prepared catalog");
  auto modelled = writer_expert();
  // The same modified definition goes into the catalog and into the call. The lookup then
  // succeeds, and the refusal comes from the model check.
  modelled["model"] = "another-model";
  *app_.states().skills->lock() = std::vector<experts::Expert>{*experts::read_expert(modelled)};
  EXPECT_EQ(configure(session.id, "cfg-2", "lt-2", false, modelled).error,
            "expert_package_unavailable:This expert requires a model that is not configured for this account");
  prepare_skills_with_writer();
  EXPECT_EQ(configure("unknown-session", "cfg-2", "lt-2").error,
            "Activate the conversation before configuring an expert");

  // The engine answers the resume with another conversation: the configuration stays not
  // ready and its id can never succeed.
  const auto other_id = [&](const std::string& configuration) {
    // Calls the command directly because configure() has fixed instructions. The marker has to
    // travel in them, since a resume carries no user message.
    return call("morvanta_configure_expert_session",
                {{"sessionId", session.id},
                 {"account", "acct"},
                 {"configurationId", configuration},
                 {"logicalTurnId", "lt-3"},
                 {"continuation", false},
                 {"instructions", "<velquor_active_expert>\n[[resume-other-id]]\n</velquor_active_expert>"}});
  };
  EXPECT_EQ(other_id("cfg-3").error, "Expert handoff changed the conversation identity");
  // The failed ID stays taken. The same contents get a different error this time, which tells the
  // caller to choose a new ID.
  EXPECT_EQ(other_id("cfg-3").error, "Expert configuration did not complete; retry with a new configuration ID");
  EXPECT_EQ(send_under(session.id, "cfg-3", "x").error,
            "The task's expert configuration is missing or no longer current");
  auto fresh = configure(session.id, "cfg-4", "lt-4");
  EXPECT_TRUE(fresh.ok) << "a new configuration id recovers: " << fresh.error;
}

// The engine may announce the end of a turn before the final line is completely written to the
// rollout. The markers produce a line that comes late and one that is first written in part.
TEST_F(Experts, LateAndPartialTerminalLinesAreWaitedFor) {
  start_with_catalog();
  for (const char* marker : {"[[late-end 300]]", "[[partial-end 300]]"}) {
    // Configuration and logical IDs belong to one session, so both rounds can use the same ones.
    auto session = new_session();
    ASSERT_TRUE(configure(session.id, "cfg-1", "lt-1").ok);
    ASSERT_TRUE(send_under(session.id, "cfg-1", marker).ok);
    ASSERT_TRUE(wait_ends(session.id, 1));
    // The configuration waits until the rollout holds the end the engine announced.
    auto next = configure(session.id, "cfg-2", "lt-2");
    EXPECT_TRUE(next.ok) << marker << ": " << next.error;
    // Nothing was sent under "cfg-2", so the status still describes the first task, now with its
    // end found in the rollout.
    EXPECT_EQ(recovery_status(session.id), "complete") << marker;
  }
}

// A check for deadlock, not for results. The order of the commands is open and some may be
// refused, so their outcomes are ignored and only their finishing counts.
TEST_F(Experts, ConfigureDeleteAndDecideTogetherFinish) {
  start_with_catalog();
  std::vector<Session> sessions;
  for (int i = 0; i < 3; ++i) {
    sessions.push_back(recommending_session());
    ASSERT_TRUE(record(sessions.back().id, "lt-1", offer("r", now_millis() + 30000)).ok);
  }
  std::vector<std::shared_future<Outcome>> calls;
  // Four rounds over three sessions with three commands each give 36 calls, and the deletion makes
  // 37. Decisions and policies repeat unchanged, while each round configures under a new ID.
  for (int round = 0; round < 4; ++round) {
    for (auto& session : sessions) {
      calls.push_back(
          call_async("morvanta_decide_expert_question",
                     {{"sessionId", session.id}, {"logicalTurnId", "lt-1"}, {"requestId", "r"}, {"accepted", false}}));
      calls.push_back(
          call_async("morvanta_configure_expert_session", {{"sessionId", session.id},
                                                           {"account", "acct"},
                                                           {"configurationId", "n" + std::to_string(round)},
                                                           {"logicalTurnId", "lt-n" + std::to_string(round)},
                                                           {"continuation", false},
                                                           {"instructions", kInstructions}}));
      calls.push_back(call_async(
          "morvanta_expert_policy",
          {{"sessionId", session.id},
           {"policy", {{"rejectedExpertIds", {"writer"}}, {"consecutiveRejections", 1}, {"stopped", false}}}}));
    }
  }
  // Deletes a session while commands on it may still be waiting or running.
  calls.push_back(
      call_async("morvanta_delete_session", {{"sessionId", sessions[0].id}, {"rolloutPath", sessions[0].rollout}}));
  // One deadline covers the whole batch, so the test waits 60 seconds at most rather than 60 for
  // each call.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (auto& pending : calls) {
    ASSERT_EQ(pending.wait_until(deadline), std::future_status::ready) << "a command is stuck";
  }
  // The default is false here, so an answer without the field fails the test.
  EXPECT_TRUE(call("morvanta_health").value.value("healthy", false));
}

}  // namespace
}  // namespace velquor::commands::morvanta::testing
