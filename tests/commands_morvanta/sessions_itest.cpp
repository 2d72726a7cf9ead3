// The session commands through the router against the stand-in engine: start and stop,
// new sessions and turns, approvals and questions, interrupt and stop-and-wait,
// activation, deletion, listing and health.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/morvanta/session_dirs.hpp"
#include "commands_morvanta/sessions_harness.hpp"
#include "support/log_capture.hpp"

namespace velquor::commands::morvanta::testing {
namespace {

// An empty subclass, so that the tests below report under the suite name Sessions while the
// fixture keeps its own.
class Sessions : public SessionsFixture {};

// Folds a run of equal delta events into one entry with a star, so that the number of pieces a
// reply comes in does not matter. x_delta, x_delta, done becomes x_delta*, done; the same delta
// after another type starts a new entry.
std::vector<std::string> types_without_deltas(const std::vector<std::string>& types) {
  std::vector<std::string> out;
  for (const auto& t : types) {
    if (t.ends_with("_delta")) {
      if (out.empty() || out.back() != t + "*") out.push_back(t + "*");
      continue;
    }
    out.push_back(t);
  }
  return out;
}

TEST_F(Sessions, StartIsRefusedUntilTheExpertSkillsArePrepared) {
  // Called directly, as start() would prepare the Skills first and hide the refusal.
  auto refused = call("morvanta_start");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Shared expert Skills must be prepared before starting Morvanta");
  // The refusal must leave no engine behind: the client slot is still empty.
  EXPECT_FALSE(*state().client->lock());

  start();
  *app_.states().skills->lock() = std::nullopt;  // a preparation is under way again
  auto again = call("morvanta_start");
  EXPECT_EQ(again.error, "Shared expert Skills must be prepared before starting Morvanta");
  auto health = call("morvanta_health");
  EXPECT_EQ(health.value["healthy"], true) << "the running engine was left running";
}

TEST_F(Sessions, FullTurnIsRelayedInOrder) {
  start();
  auto session = new_session();
  ASSERT_FALSE(session.id.empty());
  const fs::path directory(session.directory);
  // Without a directory argument the session folder is made straight under the session root. Its
  // marker carries the conversation's id, which is what later proves that the folder belongs to
  // it.
  EXPECT_EQ(directory.parent_path(), state().session_root);
  EXPECT_TRUE(is_session_directory_name(directory.filename().string()));
  EXPECT_TRUE(marker_proves_ownership(directory, session.id));

  auto created = received("newConversation");
  ASSERT_EQ(created.size(), 1u);
  // The folder sent to the engine, the one returned to the page and the one named in the base
  // instructions must be the same, or the agent would be told of one folder and work in another.
  EXPECT_EQ(created[0]["params"]["cwd"], session.directory);
  EXPECT_EQ(created[0]["params"]["approvalPolicy"], "on-request");
  // No model is named at creation; it goes with the turn instead, as the turn's parameters below
  // show.
  EXPECT_FALSE(created[0]["params"].contains("model"));
  EXPECT_NE(created[0]["params"]["baseInstructions"].get<std::string>().find("- `" + session.directory + "`"),
            std::string::npos);

  auto sent =
      send(session.id, "hello there", {{"layout", {{"version", 1}, {"type", "mine"}, {"nodes", Json::array()}}}});
  ASSERT_TRUE(sent.ok) << sent.error;
  // The answer is null and says nothing of the reply, so the test has to wait for the terminal
  // event before it looks at the order.
  EXPECT_TRUE(sent.value.is_null());
  ASSERT_TRUE(turn_ended(session.id));
  EXPECT_EQ(types_without_deltas(event_types(session.id)),
            (std::vector<std::string>{"task_started", "user_message", "agent_message_content_delta*", "agent_message",
                                      "task_complete"}));

  auto turns = received("sendUserTurn");
  ASSERT_EQ(turns.size(), 1u);
  const Json& params = turns[0]["params"];
  EXPECT_EQ(params["conversationId"], session.id);
  EXPECT_EQ(params["cwd"], session.directory);
  EXPECT_EQ(params["approvalPolicy"], "on-request");
  EXPECT_EQ(params["sandboxPolicy"], Json({{"mode", "danger-full-access"}}));
  EXPECT_EQ(params["model"], "wrenfold1.0");
  EXPECT_TRUE(params["effort"].is_null());
  EXPECT_EQ(params["summary"], "auto");
  // Just the text part reaches the engine in the items, wrapped in data. The layout sent with it
  // is looked for in the rollout instead.
  EXPECT_EQ(params["items"], Json::parse(R"([{"data":{"text":"hello there"},"type":"text"}])"));

  std::vector<Json> layouts;
  for (auto& record : read_jsonl(session.rollout)) {
    if (record["payload"].value("type", "") == "velquor_user_message_layout") layouts.push_back(record);
  }
  ASSERT_EQ(layouts.size(), 1u);
  EXPECT_EQ(layouts[0]["type"], "event_msg");
  // The page's own layout type, "mine", gives way to the record's type, while version and nodes
  // are kept as sent.
  EXPECT_EQ(layouts[0]["payload"], Json::parse(R"({"nodes":[],"type":"velquor_user_message_layout","version":1})"));
  EXPECT_TRUE(layouts[0]["timestamp"].is_string());

  // The turn is over: the next message is sent, without a layout record.
  ASSERT_TRUE(send(session.id, "again").ok);
  EXPECT_EQ(received("sendUserTurn").size(), 2u);
}

TEST_F(Sessions, SecondMessageWhileATurnRunsIsRefused) {
  start();
  auto session = new_session();
  // The slow turn must still be running when the next send arrives, so no wait for its end may
  // stand in between.
  ASSERT_TRUE(send(session.id, "[[slow 3]]").ok);
  auto second = send(session.id, "more");
  EXPECT_EQ(second.error, "A task is already active in this conversation");
  // An id with no known rollout fails for another reason. Neither refusal reaches the engine: the
  // count below stays at the one accepted turn.
  auto unknown = send("no-such-session", "x");
  EXPECT_EQ(unknown.error, "Conversation history path is missing");
  EXPECT_EQ(received("sendUserTurn").size(), 1u);
}

// The agent reads an attached file by the path its tag holds, read back as the base
// instructions describe it: names with "&", '"', "<", ">", "'" and a line break open.
TEST_F(Sessions, AttachedFilesOpenByThePathTheAgentReads) {
  start();
  auto session = new_session();
  // at(0) throws when no request arrived, where a plain index would read past the end of the
  // vector.
  const auto instructions = received("newConversation").at(0)["params"]["baseInstructions"].get<std::string>();
  EXPECT_NE(instructions.find("`&amp;` stands for `&`"), std::string::npos);

  // The folder's name holds special characters too, so the whole path is tested and not just its
  // last part.
  const fs::path folder = dir_ / "R&D <2026>";
  fs::create_directories(folder);
  const std::vector<std::string> names = {"P&L.xlsx", "say \"hi\".txt", "a<b>c.md", "it's.csv", "two\nlines.txt"};
  Json parts = Json::array({{{"type", "text"}, {"text", "[[open-attachments]]"}}});
  std::string expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const fs::path file = folder / names[i];
    // The reply is expected to quote the first line alone: for the first file, "opened", its path,
    // then "file 0".
    std::ofstream(file) << "file " << i << "\nmore\n";
    parts.push_back({{"type", "file"}, {"path", file.string()}});
    expected += "opened " + file.string() + ": file " + std::to_string(i) + "\n";
  }
  auto sent = call("morvanta_send_message", {{"sessionId", session.id}, {"parts", parts}});
  ASSERT_TRUE(sent.ok) << sent.error;
  ASSERT_TRUE(turn_ended(session.id));
  std::string reply;
  for (auto& event : events("morvanta-event")) {
    // Later messages replace earlier ones, so reply ends up as the last agent message.
    if (event["msg"].value("type", "") == "agent_message") reply = event["msg"].value("message", "");
  }
  EXPECT_EQ(reply, expected);
}

// A command's end too long to read in the middle of a turn (its output three times, 40 MiB in
// one line) reaches the window with its output cut to its end behind a note, its exit code
// kept; the turn goes on to its reply and ends once, as the engine ends it, and the next
// message is answered.
TEST_F(Sessions, ACommandEndTooLongToReadShowsItsOutputCutAndTheTurnGoesOn) {
  start();
  auto session = new_session();
  ASSERT_TRUE(send(session.id, "[[big-exec 40]] cat build.log").ok);
  // With the output three times in one line, about 120 MiB pass through the pipe before the turn
  // can end, for which the usual 20 seconds may not do.
  ASSERT_TRUE(turn_ended(session.id, "task_complete", 180s)) << ::testing::PrintToString(event_types(session.id));

  std::vector<Json> ends, replies;
  for (auto& event : events("morvanta-event")) {
    if (event.value("conversationId", "") != session.id) continue;
    const std::string type = event["msg"].value("type", "");
    if (type == "exec_command_end") ends.push_back(event["msg"]);
    if (type == "agent_message") replies.push_back(event["msg"]);
  }
  const auto types = event_types(session.id);
  // One end and no error together show that the oversized line neither ended the turn early nor
  // made it fail. A count above one would mean that an end was added to the engine's own.
  EXPECT_EQ(std::count(types.begin(), types.end(), "task_complete"), 1);
  EXPECT_EQ(std::count(types.begin(), types.end(), "error"), 0) << "the turn did not fail";
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["exit_code"], 0);
  // Each of the three members has to be cut by itself: one left whole would still send 40 MiB to
  // the window.
  for (const char* member : {"stdout", "aggregated_output", "formatted_output"}) {
    SCOPED_TRACE(member);
    const std::string output = ends[0].value(member, "");
    EXPECT_TRUE(output.starts_with("[内容过长，已省略前 ")) << output.substr(0, 80);
    EXPECT_TRUE(output.ends_with("build finished: 0 errors\n")) << "the end of the output is what is kept";
    // The limit is 71680 bytes with the note included, against about 40 MiB before the cut.
    EXPECT_LE(output.size(), 70u * 1024);
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["message"], "日志看完了，构建没有错误。");

  next_message_is_answered(session.id, "after the long log");
}

// An approval request too long to read is refused to the engine, which goes on in its own
// words; the window hears what was refused and gets no card to answer.
TEST_F(Sessions, AnApprovalRequestTooLongToReadIsRefusedAndTheWindowIsTold) {
  start();
  auto session = new_session();
  ASSERT_TRUE(send(session.id, "[[approve-exec-long 40]]").ok);
  ASSERT_TRUE(turn_ended(session.id, "task_complete", 180s)) << ::testing::PrintToString(event_types(session.id));

  // Neither the events nor the list may hold the request: the engine has its answer already, and a
  // card would invite a second one.
  EXPECT_TRUE(approvals().empty()) << "nothing to answer was shown";
  EXPECT_EQ(call("morvanta_list_approvals").value, Json::array());
  const auto refused = events("morvanta-approval-refused");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["method"], "execCommandApproval");
  EXPECT_EQ(refused[0]["params"]["conversationId"], session.id);
  EXPECT_EQ(refused[0]["params"]["reason"], "Print a long line");
  // The long text is the third element of the command array and arrives cut, while a short member
  // such as the reason is whole.
  const std::string command = refused[0]["params"]["command"][2];
  EXPECT_TRUE(command.starts_with("[内容过长，已省略前 ")) << command.substr(0, 80);
  EXPECT_LE(command.size(), 70u * 1024);
  // Exactly one answer goes to the engine, under the id the window was told of, so the engine is
  // not left waiting on a request that nobody can see.
  auto answers = responses();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["id"], refused[0]["id"]);
  EXPECT_EQ(answers[0]["result"], Json({{"decision", "denied"}}));
  bool denied_reply = false;
  for (auto& event : events("morvanta-event")) {
    denied_reply |= event["msg"].value("message", "") == "Command was denied";
  }
  EXPECT_TRUE(denied_reply) << "the engine went on in its own words";
}

// A final event too long to read (a reply of 40 MiB that the turn's end carries again) ends its
// turn as failed, once, and the next message is sent and answered. The reply itself, which does
// not end the turn, shows cut.
TEST_F(Sessions, AnEventTooLongToReadEndsItsTurnAndTheNextMessageIsAnswered) {
  start();
  auto session = new_session();
  ASSERT_TRUE(send(session.id, "[[big-final 40]]").ok);
  // Over 80 MiB go through the pipe and are looked at: on a busy machine, in a sanitized build,
  // that takes a good while longer than a reply of usual size.
  ASSERT_TRUE(turn_ended(session.id, "task_complete", 180s)) << ::testing::PrintToString(event_types(session.id));
  // The wait above succeeds although the engine's own end could not be read: the window gets both
  // an error and a task_complete for the turn.
  std::vector<Json> errors;
  for (auto& event : events("morvanta-event")) {
    if (event.value("conversationId", "") == session.id && event["msg"].value("type", "") == "error") {
      errors.push_back(event);
    }
  }
  ASSERT_EQ(errors.size(), 1u) << "one failure for the turn, from its end";
  // The message names the event it stands for; what follows the bracket is not compared.
  EXPECT_TRUE(
      errors[0]["msg"].value("message", "").starts_with("The engine's task_complete event is too long to read ("))
      << errors[0];
  bool cut_reply = false;
  for (auto& event : events("morvanta-event")) {
    // The |= keeps a hit when a later event does not match. The conversation is compared as well,
    // so a reply elsewhere would not count.
    cut_reply |= event.value("conversationId", "") == session.id && event["msg"].value("type", "") == "agent_message" &&
                 event["msg"].value("message", "").starts_with("[内容过长，已省略前 ");
  }
  EXPECT_TRUE(cut_reply);
  // The failure must carry a turn id, or the window could not tell which turn it belongs to.
  EXPECT_FALSE(errors[0].value("turnId", "").empty());
  // The failure is in the history too, as the program's record.
  bool recorded = false;
  for (auto& record : read_jsonl(session.rollout)) {
    // debugSource sets the program's own record apart from what the engine writes to the same
    // file.
    recorded |= record.value("debugSource", "") == "velquor_host" && record["payload"].value("type", "") == "error";
  }
  EXPECT_TRUE(recorded);

  // The send first reads the previous turn's end in the history, after both long lines.
  next_message_is_answered(session.id, "after the long reply");
}

TEST_F(Sessions, ApprovalIsAnsweredAndRecordedInTheRollout) {
  start();
  auto session = new_session();
  ASSERT_TRUE(send(session.id, "[[approve-exec]]").ok);
  // The approval, not the end of the turn, is what to wait for: the turn does not end until the
  // request is answered.
  ASSERT_TRUE(wait_for([&] { return !approvals().empty(); }));
  const Json approval = approvals().front();
  EXPECT_EQ(approval["method"], "execCommandApproval");
  EXPECT_EQ(approval["params"]["conversationId"], session.id);
  auto listed = call("morvanta_list_approvals");
  ASSERT_TRUE(listed.ok);
  // The list returns the same object as the event, generation included, so a page that missed the
  // event can still answer from the list.
  EXPECT_EQ(listed.value, Json::array({approval}));

  EXPECT_TRUE(approval["generation"].is_number_unsigned()) << approval.dump();
  // Id and generation go back just as they came with the event, since the answer has to name the
  // request it is for.
  auto answered =
      call("morvanta_respond_approval",
           {{"requestId", approval["id"]}, {"generation", approval["generation"]}, {"decision", "approved"}});
  ASSERT_TRUE(answered.ok) << answered.error;
  ASSERT_TRUE(turn_ended(session.id));
  // An answered request leaves the list, so it is not offered a second time.
  EXPECT_EQ(call("morvanta_list_approvals").value, Json::array());
  auto types = event_types(session.id);
  EXPECT_NE(std::find(types.begin(), types.end(), "exec_command_begin"), types.end()) << "the command ran";

  // What was asked is kept before what was decided: the engine's history holds neither.
  std::vector<Json> decisions;
  std::vector<std::string> kept;
  for (auto& record : read_jsonl(session.rollout)) {
    const std::string type = record.value("type", "");
    if (type == "approval_decision") decisions.push_back(record);
    if (type == "approval_request" || type == "approval_decision") kept.push_back(type);
    // The record must hold the very object the window got, so that the history can show later
    // exactly what was asked.
    if (type == "approval_request") EXPECT_EQ(record["payload"], approval) << record;
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"approval_request", "approval_decision"}));
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(decisions[0]["payload"]["decision"], "approved");
  EXPECT_EQ(decisions[0]["payload"]["id"], approval["id"]);
  EXPECT_EQ(decisions[0]["payload"]["method"], "execCommandApproval");
  // The decision repeats the method and parameters of the request, so its record can be read
  // without the one before it.
  EXPECT_EQ(decisions[0]["payload"]["params"], approval["params"]);
  auto answers = responses();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["result"], Json({{"decision", "approved"}}));
}

TEST_F(Sessions, QuestionIsAnswered) {
  start();
  auto session = new_session();
  ASSERT_TRUE(send(session.id, "[[ask]]").ok);
  ASSERT_TRUE(wait_for([&] { return !approvals().empty(); }));
  const Json question = approvals().front();
  EXPECT_EQ(question["method"], "requestUserInput");
  // A number is no valid answer text and fails while the arguments are read. The question has to
  // stay open through this, or the correct answer further down could not succeed.
  auto bad = call("morvanta_respond_user_input",
                  {{"requestId", question["id"]}, {"generation", question["generation"]}, {"answers", {{"q", 1}}}});
  EXPECT_EQ(bad.error,
            "invalid args `answers` for command `morvanta_respond_user_input`: invalid type: integer `1`, expected a "
            "string");
  // Even with the right generation a negative request id is refused, and the open question is not
  // used up by it.
  auto negative = call("morvanta_respond_user_input",
                       {{"requestId", -1}, {"generation", question["generation"]}, {"answers", Json::object()}});
  EXPECT_FALSE(negative.ok);
  auto answered = call("morvanta_respond_user_input", {{"requestId", question["id"]},
                                                       {"generation", question["generation"]},
                                                       {"answers", {{"格式", "PDF"}, {"内容", "A"}}}});
  ASSERT_TRUE(answered.ok) << answered.error;
  ASSERT_TRUE(turn_ended(session.id));
  bool echoed = false;
  for (auto& event : events("morvanta-event")) {
    if (event["msg"].value("type", "") == "agent_message") {
      // Assigned, not or-ed: the last agent message decides, and it has to quote the answer given
      // for the first key.
      echoed = event["msg"].value("message", "").find("\"格式\"=\"PDF\"") != std::string::npos;
    }
  }
  EXPECT_TRUE(echoed);
  EXPECT_TRUE(state().pending_requests->lock()->empty());
}

TEST_F(Sessions, InterruptDropsTheSessionsRequestsWithoutAnswering) {
  start();
  auto session = new_session();
  ASSERT_TRUE(send(session.id, "[[approve-exec]]").ok);
  ASSERT_TRUE(wait_for([&] { return !approvals().empty(); }));
  // Plants a request of another session straight into the map. The engine never sent it, so it can
  // leave the map only if the interrupt drops too much.
  state().pending_requests->lock()->emplace(
      999, PendingRequest{999, "requestUserInput", {{"conversationId", "someone-else"}}, std::nullopt, 0});
  auto interrupted = call("morvanta_interrupt", {{"sessionId", session.id}});
  ASSERT_TRUE(interrupted.ok) << interrupted.error;
  ASSERT_TRUE(turn_ended(session.id, "turn_aborted"));
  // Copies the map in one statement, so the lock is given up before the checks read it.
  auto pending = *state().pending_requests->lock();
  EXPECT_EQ(pending.size(), 1u);
  EXPECT_TRUE(pending.contains(999)) << "requests of other sessions stay";
  // This is where an interrupt differs from stop-and-wait, which answers the dropped request with
  // "denied".
  EXPECT_TRUE(responses().empty()) << "the dropped request is not answered";
  EXPECT_EQ(received("interruptConversation").size(), 1u);
}

TEST_F(Sessions, StopAndWaitConfirmsTheStopAndRefusesPendingRequests) {
  start();
  auto session = new_session();
  ASSERT_TRUE(send(session.id, "[[approve-exec]]").ok);
  ASSERT_TRUE(wait_for([&] { return !approvals().empty(); }));
  // A null internal counts as not given. The call with true further down takes another path and
  // fails for want of an expert history.
  auto stopped = call("morvanta_stop_and_wait", {{"sessionId", session.id}, {"internal", nullptr}});
  ASSERT_TRUE(stopped.ok) << stopped.error;
  // The map is already empty when the call returns, while the denial may still be on its way. That
  // is why this is a plain look and the next check a wait.
  EXPECT_TRUE(state().pending_requests->lock()->empty());
  // The refusal is written after the interrupt is confirmed: give the engine time to read it.
  ASSERT_TRUE(wait_for([&] { return !responses().empty(); }));
  auto answers = responses();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["result"], Json({{"decision", "denied"}}));
  // The event may reach the window later than the command's answer, hence a wait here too.
  EXPECT_TRUE(turn_ended(session.id, "turn_aborted"));
  // The stop is confirmed: the next message goes out at once.
  ASSERT_TRUE(send(session.id, "next").ok);

  auto internal = call("morvanta_stop_and_wait", {{"sessionId", session.id}, {"internal", true}});
  EXPECT_EQ(internal.error, "Expert history is not initialized");
  auto none = call("morvanta_stop_and_wait", {{"sessionId", "x"}});
  EXPECT_TRUE(none.ok) << "a session without a task stops at once";
}

TEST_F(Sessions, ActivationResumesAnEarlierSessionFromItsRollout) {
  start();
  auto session = new_session();
  ASSERT_TRUE(send(session.id, "first").ok);
  ASSERT_TRUE(turn_ended(session.id));
  // Stopping and starting loses the link from id to rollout held in memory, which is why the next
  // send is refused until the session is activated by its path.
  ASSERT_TRUE(call("morvanta_stop").ok);
  start();  // every binding is forgotten
  EXPECT_EQ(send(session.id, "lost").error, "Conversation history path is missing");

  fs::create_directories(dir_ / "user folder");
  const std::string folder = (dir_ / "user folder").string();
  // The folder passed is not the session's own one. It must come back in the answer, go to the
  // engine as the working directory and be kept as the session's workspace.
  auto activated = call("morvanta_activate_session", {{"path", session.rollout}, {"directory", folder}});
  ASSERT_TRUE(activated.ok) << activated.error;
  EXPECT_EQ(activated.value["conversationId"], session.id);
  EXPECT_EQ(activated.value["directory"], folder);
  EXPECT_EQ(activated.value["rolloutPath"], session.rollout);
  auto resumed = received("resumeConversation");
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0]["params"]["path"], session.rollout);
  EXPECT_EQ(resumed[0]["params"]["overrides"]["cwd"], folder);
  // A bound folder shows in the base instructions as a section of its own.
  EXPECT_NE(resumed[0]["params"]["overrides"]["baseInstructions"].get<std::string>().find("## Bound Workspace"),
            std::string::npos);
  EXPECT_EQ(state().workspace_dirs->lock()->at(session.id), folder);

  ASSERT_TRUE(send(session.id, "second").ok);
  // Counts to two, since turn_ended() would be satisfied at once by the end of the first turn,
  // which is still among the recorded events.
  ASSERT_TRUE(wait_for([&] {
    auto types = event_types(session.id);
    return std::count(types.begin(), types.end(), "task_complete") == 2;
  }));

  // A folder that no longer exists stays the bound one, while the session works in its
  // own session directory (its rollout's cwd).
  const std::string gone = (dir_ / "gone").string();
  auto again = call("morvanta_activate_session", {{"path", session.rollout}, {"directory", gone}});
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.value["directory"], gone);
  // The answer names the folder the user chose, and runtime_dirs the one really worked in. Mixing
  // them up would send the engine to a folder that does not exist.
  EXPECT_EQ(state().runtime_dirs->lock()->at(session.id), session.directory);
  EXPECT_EQ(received("resumeConversation").back()["params"]["overrides"]["cwd"], session.directory);

  // A running turn blocks activation. The slow one comes last because nothing after it needs the
  // session to be idle.
  ASSERT_TRUE(send(session.id, "[[slow 3]]").ok);
  auto busy = call("morvanta_activate_session", {{"path", session.rollout}});
  EXPECT_EQ(busy.error, "Cannot reactivate a conversation while its task is active");
}

TEST_F(Sessions, DeletionRemovesEverythingOfTheSession) {
  start();
  auto session = new_session();
  // The attachments lie inside the session folder, so deletion has to remove a tree that is not
  // empty.
  const fs::path attachments = fs::path(session.directory) / ".velquor" / "attachments" / session.id;
  fs::create_directories(attachments);
  std::ofstream(attachments / "paste.png") << "x";
  auto deleted = call("morvanta_delete_session", {{"sessionId", session.id}, {"rolloutPath", " "}});
  ASSERT_TRUE(deleted.ok) << deleted.error;
  EXPECT_EQ(deleted.value, Json(true));
  EXPECT_FALSE(fs::exists(session.directory));
  EXPECT_FALSE(fs::exists(session.rollout)) << "the engine deleted its rollout";
  auto calls = received("deleteConversation");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["params"]["rolloutPath"], session.rollout) << "the bound path stands in for a blank argument";
  // Both bindings go with the files; one left behind would be an entry for a session that no
  // longer exists.
  EXPECT_FALSE(state().runtime_dirs->lock()->contains(session.id));
  EXPECT_FALSE(state().rollout_paths->lock()->contains(session.id));
  // The deletion is the last thing the window hears of the session, in an event whose turn id is
  // empty, as it belongs to no turn.
  EXPECT_EQ(events("morvanta-event").back(),
            Json::parse(R"({"conversationId":")" + session.id + R"(","msg":{"type":"session_deleted"},"turnId":""})"));
}

TEST_F(Sessions, DeletionOfALegacySessionDirectory) {
  start();
  auto session = new_session();
  ASSERT_TRUE(call("morvanta_stop").ok);
  // Removed while no engine runs, so the loss is first met at the activation below.
  fs::remove_all(session.directory);  // its directory is gone: it works in a legacy directory now
  start();
  auto activated = call("morvanta_activate_session", {{"path", session.rollout}});
  ASSERT_TRUE(activated.ok) << activated.error;
  // The legacy name is hashed from the rollout path, not from the conversation id, so the test can
  // work out the expected folder by itself.
  const fs::path legacy = state().session_root / legacy_directory_name(session.rollout);
  EXPECT_EQ(activated.value["directory"], legacy.string());
  ASSERT_TRUE(fs::is_directory(legacy));
  auto deleted = call("morvanta_delete_session", {{"sessionId", session.id}, {"rolloutPath", session.rollout}});
  ASSERT_TRUE(deleted.ok) << deleted.error;
  EXPECT_FALSE(fs::exists(legacy));
  // Deletion must stop at the session's folder, as the root is shared with other sessions.
  EXPECT_TRUE(fs::exists(state().session_root));
}

TEST_F(Sessions, FailedEngineDeletionKeepsTheSessionListening) {
  start();
  auto session = new_session();
  // A path that is not blank is not replaced by the bound one, and the engine refuses it for this
  // id.
  auto refused = call("morvanta_delete_session", {{"sessionId", session.id}, {"rolloutPath", "/not/its/rollout"}});
  EXPECT_EQ(refused.error, "Failed to delete session: conversation not found: " + session.id);
  // The folder must outlive a refusal by the engine: removing it first would leave a conversation
  // that still exists without its files.
  EXPECT_TRUE(fs::exists(session.directory));
  ASSERT_TRUE(send(session.id, "still here").ok);
  EXPECT_TRUE(turn_ended(session.id)) << "its events still reach the window";
}

TEST_F(Sessions, ListingEnrichesSessionsAndHidesTitleConversations) {
  start();
  auto managed = new_session();
  fs::create_directories(dir_ / "ws");
  auto in_workspace = new_session((dir_ / "ws").string());
  ASSERT_FALSE(in_workspace.id.empty());
  // A workspace session gets a folder of its own inside the workspace, so directory and
  // workspacePath differ in the listing below.
  EXPECT_EQ(fs::path(in_workspace.directory).parent_path(), dir_ / "ws");
  ASSERT_TRUE(send(managed.id, "hello").ok);
  ASSERT_TRUE(turn_ended(managed.id));

  // A title job's conversation left behind: its working directory is under the job root.
  const fs::path jobs = app_.states().titles->path.parent_path() / "session-title-jobs" / "title-job-1-1-0";
  fs::create_directories(jobs);
  // An ordinary new session in a job folder is enough to imitate a leftover. The place of its
  // folder is all that sets it apart from the workspace session above.
  auto title = call("morvanta_new_session", {{"directory", jobs.string()}});
  ASSERT_TRUE(title.ok) << title.error;
  const std::string title_id = title.value["conversationId"];

  auto listed = call("morvanta_list_sessions");
  ASSERT_TRUE(listed.ok) << listed.error;
  std::map<std::string, Json> items;
  for (auto& item : listed.value["items"]) items[item["conversationId"]] = item;
  EXPECT_FALSE(items.contains(title_id));
  ASSERT_TRUE(items.contains(managed.id));
  ASSERT_TRUE(items.contains(in_workspace.id));
  EXPECT_EQ(items[managed.id]["directory"], managed.directory);
  // A managed session has no workspace; the member is null for it, where the workspace session
  // below has a path.
  EXPECT_TRUE(items[managed.id]["workspacePath"].is_null());
  EXPECT_TRUE(items[managed.id]["lastUserMessageAt"].is_string());
  EXPECT_TRUE(items[managed.id]["updatedAt"].is_string());
  EXPECT_EQ(items[in_workspace.id]["directory"], in_workspace.directory);
  EXPECT_EQ(items[in_workspace.id]["workspacePath"], (dir_ / "ws").string());
  // This session was never sent a message, so there is no time to give.
  EXPECT_TRUE(items[in_workspace.id]["lastUserMessageAt"].is_null());
  // The leftover title conversation is deleted in the background, with its directory.
  const std::string title_directory = title.value["directory"];
  // The deletion may finish after the listing has answered, so its effects are waited for. The
  // session folder goes, while the job folder around it stays.
  EXPECT_TRUE(wait_for([&] { return !fs::exists(title_directory); }));
  EXPECT_TRUE(fs::exists(jobs));
  EXPECT_TRUE(wait_for([&] { return received("deleteConversation").size() == 1; }));

  // An unchanged rollout is not read again; one that grew is.
  EXPECT_TRUE(state().summary_cache.lock()->contains(managed.rollout));
  {
    // The braces close the stream before the next listing, so the line is written out by then. Its
    // date lies far ahead and cannot be mistaken for the time of the real message.
    std::ofstream(managed.rollout, std::ios::app)
        << R"({"type":"event_msg","timestamp":"2099-01-01T00:00:00.000Z","payload":{"type":"user_message"}})"
        << "\n";
  }
  auto relisted = call("morvanta_list_sessions");
  ASSERT_TRUE(relisted.ok);
  for (auto& item : relisted.value["items"]) {
    if (item["conversationId"] == managed.id) {
      EXPECT_EQ(item["lastUserMessageAt"], "2099-01-01T00:00:00.000Z");
    }
  }

  // A listed session is usable without activation.
  ASSERT_TRUE(call("morvanta_stop").ok);
  start();
  ASSERT_TRUE(call("morvanta_list_sessions").ok);
  // The listing alone has filled this binding again after the restart.
  EXPECT_EQ(state().runtime_dirs->lock()->at(managed.id), managed.directory);
  ASSERT_TRUE(call("morvanta_activate_session", {{"path", managed.rollout}}).ok);
  ASSERT_TRUE(send(managed.id, "after restart").ok);
}

// A listing looks again at what the last one looked at: a folder removed, a history added
// and a rollout grown since are all seen by the next listing.
TEST_F(Sessions, ListingSeesWhatChangedSinceTheLastListing) {
  start();
  // Each session meets one change after the first listing: a folder removed, a history added, a
  // rollout extended.
  auto removed = new_session();
  auto with_history = new_session();
  auto grown = new_session();
  ASSERT_TRUE(send(grown.id, "hello").ok);
  ASSERT_TRUE(turn_ended(grown.id));
  ASSERT_TRUE(call("morvanta_list_sessions").ok);

  fs::remove_all(removed.directory);
  auto& store = *state().expert_history;
  // The history names another rollout than the session's, so loading it shows in the log as a
  // mismatch.
  ASSERT_TRUE(store.save(expert_history::new_expert_history(with_history.id, "/another/rollout.jsonl")));
  {
    std::ofstream(grown.rollout, std::ios::app)
        << R"({"type":"event_msg","timestamp":"2099-01-01T00:00:00.000Z","payload":{"type":"user_message"}})"
        << "\n";
  }
  // Created after the first listing, so the counts cover just the listings that follow.
  velquor::testing::LogCapture log;
  auto listed = call("morvanta_list_sessions");
  ASSERT_TRUE(listed.ok) << listed.error;
  std::map<std::string, Json> items;
  for (auto& item : listed.value["items"]) items[item["conversationId"]] = item;
  const std::string legacy = (state().session_root / legacy_directory_name(removed.rollout)).string();
  EXPECT_EQ(items[removed.id]["directory"], legacy) << "the removed folder is not taken for present";
  EXPECT_EQ(items[with_history.id]["directory"], with_history.directory);
  EXPECT_EQ(items[grown.id]["lastUserMessageAt"], "2099-01-01T00:00:00.000Z");
  EXPECT_EQ(log.count("[expert] list-sessions:history-path-mismatch session=" + with_history.id), 1u);
  // This text is also the beginning of the mismatch line, so one hit in all means that the other
  // two sessions logged nothing about a history.
  EXPECT_EQ(log.count("[expert] list-sessions:history"), 1u) << "sessions without a history load none";

  // A history root that is a link is reported for every listed session.
  const fs::path root = store.root();
  // Moves the real folder aside and puts a link in its old place. The content can still be
  // reached, so the link alone is the cause of the reports.
  fs::rename(root, root.string() + "-real");
  fs::create_directory_symlink(root.string() + "-real", root);
  ASSERT_TRUE(call("morvanta_list_sessions").ok);
  EXPECT_EQ(log.count("[expert] list-sessions:history-unavailable"), items.size());
}

// A listing takes what the last one made of a session only while nothing it was made from
// changed: each change below, made after two listings, shows in the next listing, and a
// session left alone is listed as it was.
TEST_F(Sessions, ListingRedoesWhatChangedAndKeepsTheRest) {
  start();
  const auto user_message_at = [](const std::string& at) {
    return Json{{"type", "event_msg"}, {"timestamp", at}, {"payload", {{"type", "user_message"}, {"message", at}}}}
               .dump() +
           "\n";
  };
  // change runs after two listings and check after a third. The loop below fills in session, so it
  // has a default and stands last, where the table rows can leave it out.
  struct Case {
    std::string name;
    std::function<void(const Session&)> change;  // after the two listings
    std::function<void(const Session&, const std::map<std::string, Json>&)> check;
    bool messaged = true;  // holds a user message when first listed
    Session session{};
  };
  // The time is copied into the returned check, which runs long after this call has ended.
  const auto last_message_is = [](std::string at) {
    return [at](const Session& s, const std::map<std::string, Json>& items) {
      ASSERT_TRUE(items.contains(s.id));
      EXPECT_EQ(items.at(s.id)["lastUserMessageAt"], at);
    };
  };
  // Set by the change and read by the check of the same row, both through a reference, so it has
  // to be declared before the table.
  std::string moved_to;
  std::vector<Case> cases = {
      {"grown by a message",
       [&](const Session& s) {
         std::ofstream(s.rollout, std::ios::app) << user_message_at("2099-01-01T00:00:00.000Z");
       },
       last_message_is("2099-01-01T00:00:00.000Z")},
      {"replaced by a shorter file",
       [&](const Session& s) {
         // Reads the records before the file is truncated, and keeps the first. The new time,
         // 2001, is earlier than the 2030 already listed, so a listing that merely kept the latest
         // time would be caught.
         auto records = read_jsonl(s.rollout);
         std::ofstream(s.rollout, std::ios::trunc) << records.at(0).dump() << "\n"
                                                   << user_message_at("2001-01-01T00:00:00.000Z");
       },
       last_message_is("2001-01-01T00:00:00.000Z")},
      {"removed at the engine", [&](const Session& s) { fs::remove(s.rollout); },
       [](const Session& s, const std::map<std::string, Json>& items) { EXPECT_FALSE(items.contains(s.id)); }},
      {"moved by the engine to another file",
       [&](const Session& s) {
         moved_to = (fs::path(s.rollout).parent_path() / "rollout-moved.jsonl").string();
         fs::rename(s.rollout, moved_to);  // the same size and write time, under another name
       },
       [&](const Session& s, const std::map<std::string, Json>& items) {
         ASSERT_TRUE(items.contains(s.id));
         // The message is still found under the new name and the binding follows it; a stale one
         // would point at a file that is gone.
         EXPECT_EQ(items.at(s.id)["path"], moved_to);
         EXPECT_EQ(items.at(s.id)["lastUserMessageAt"], "2030-01-01T00:00:00.000Z");
         EXPECT_EQ(state().rollout_paths->lock()->at(s.id), moved_to);
       }},
      {"its first message sent: the engine's record changes",
       [&](const Session& s) {
         ASSERT_TRUE(send(s.id, "first words").ok);
         ASSERT_TRUE(turn_ended(s.id));
       },
       [](const Session& s, const std::map<std::string, Json>& items) {
         ASSERT_TRUE(items.contains(s.id));
         EXPECT_EQ(items.at(s.id)["preview"], "first words");
         // This row starts without a user message, so the time has to change from null to a value.
         EXPECT_FALSE(items.at(s.id)["lastUserMessageAt"].is_null());
       },
       false},
      {"its folder removed", [&](const Session& s) { fs::remove_all(s.directory); },
       [&](const Session& s, const std::map<std::string, Json>& items) {
         ASSERT_TRUE(items.contains(s.id));
         // The rollout is untouched here, so a listing that watched rollouts alone would still
         // name the removed folder.
         EXPECT_EQ(items.at(s.id)["directory"], (state().session_root / legacy_directory_name(s.rollout)).string());
       }},
  };
  // All sessions of the table exist before the first listing, so one run of listings serves every
  // row.
  for (auto& c : cases) {
    c.session = new_session();
    if (c.messaged) std::ofstream(c.session.rollout, std::ios::app) << user_message_at("2030-01-01T00:00:00.000Z");
  }
  const Session untouched = new_session();
  const auto list = [&] {
    auto listed = call("morvanta_list_sessions");
    EXPECT_TRUE(listed.ok) << listed.error;
    std::map<std::string, Json> items;
    for (auto& item : listed.value["items"]) items[item["conversationId"]] = item;
    return items;
  };
  list();
  const auto before = list();  // the bindings of the first listing are in place: all is kept
  ASSERT_TRUE(before.contains(untouched.id));
  // Six rows and the untouched session make seven kept entries.
  EXPECT_EQ(state().kept_listing.lock()->get()->size(), cases.size() + 1);

  // All changes are made before a single listing, so each row has to show its own change without
  // disturbing its neighbours.
  for (auto& c : cases) c.change(c.session);
  const Session added = new_session();
  const auto after = list();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(c.session, after);
  }
  EXPECT_TRUE(after.contains(added.id)) << "a session new since the last listing";
  // Compares the whole item, so a member lost or altered in the kept copy would show.
  EXPECT_EQ(after.at(untouched.id), before.at(untouched.id));
  // Index 2 is the row whose rollout was removed; a row inserted above it has to move this number.
  EXPECT_FALSE(state().kept_listing.lock()->get()->contains(cases[2].session.id))
      << "nothing is kept of a session no longer listed";
}

TEST_F(Sessions, ListingPagesThroughTheEnginesAnswer) {
  start();
  // A set, since the order of the sessions is not under test.
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.insert(new_session().id);
  // Takes effect with the start() that follows. At one item a page, three sessions need three
  // requests.
  scenario({{"page_size", 1}});
  start();
  auto listed = call("morvanta_list_sessions");
  ASSERT_TRUE(listed.ok) << listed.error;
  std::set<std::string> found;
  for (auto& item : listed.value["items"]) found.insert(item["conversationId"].get<std::string>());
  EXPECT_EQ(found, ids);
  EXPECT_EQ(received("listConversations").size(), 3u);
  // The listing asks for 200 items although the pages hold one, and hands the cursor back as text.
  EXPECT_EQ(received("listConversations")[1]["params"], Json::parse(R"({"cursor":"1","pageSize":200})"));
}

// A session deleted while a listing pages through the engine's answer stays deleted: the
// listing neither shows it nor writes its bindings back, though the engine listed it.
TEST_F(Sessions, ASessionDeletedWhileTheListingPagesStaysDeleted) {
  start();
  std::vector<Session> sessions;
  for (int i = 0; i < 3; ++i) sessions.push_back(new_session());
  // The delay of 400 ms for each page leaves time for the deletion to run in the middle of the
  // listing.
  scenario({{"page_size", 1}, {"methods", {{"listConversations", {{"delay_ms", 400}}}}}});
  // A fresh trace, so that the count of requests below starts at this engine.
  next_trace();
  start();
  const Session& doomed = sessions.back();
  // Binds the session again after the restart, so the checks at the end show bindings removed and
  // not merely never made.
  ASSERT_TRUE(call("morvanta_activate_session", {{"path", doomed.rollout}}).ok);
  ASSERT_TRUE(state().runtime_dirs->lock()->contains(doomed.id));

  auto listing = call_async("morvanta_list_sessions");
  // The second request needs the cursor from the first page, which places the deletion after that
  // page and before the end of the listing.
  ASSERT_TRUE(wait_for([&] { return received("listConversations").size() >= 2; })) << "the first page was answered";
  auto deleted = call("morvanta_delete_session", {{"sessionId", doomed.id}, {"rolloutPath", doomed.rollout}});
  ASSERT_TRUE(deleted.ok) << deleted.error;
  const auto listed = listing.get();
  ASSERT_TRUE(listed.ok) << listed.error;

  std::set<std::string> shown;
  for (auto& item : listed.value["items"]) shown.insert(item["conversationId"].get<std::string>());
  // (The stand-in pages by offset, so the deletion may also shift a later page past a session.)
  EXPECT_FALSE(shown.contains(doomed.id));
  // With nothing shown, the absence above and the loop below would prove nothing.
  ASSERT_FALSE(shown.empty());
  EXPECT_FALSE(state().runtime_dirs->lock()->contains(doomed.id));
  EXPECT_FALSE(state().workspace_dirs->lock()->contains(doomed.id));
  EXPECT_FALSE(state().rollout_paths->lock()->contains(doomed.id));
  for (const auto& id : shown) EXPECT_TRUE(state().rollout_paths->lock()->contains(id)) << "the others are bound";
}

// Items that share a rollout file (in one array or in two) each get its last user message,
// read once per size and write time of the file.
TEST_F(Sessions, ListingGivesEveryItemOfASharedRolloutItsLastUserMessage) {
  fs::create_directories(dir_ / "shared folder");
  const fs::path rollout = dir_ / "shared.jsonl";
  const auto write_message_at = [&](const std::string& at) {
    std::ofstream(rollout, std::ios::app)
        << R"({"type":"event_msg","timestamp":")" << at << R"(","payload":{"type":"user_message"}})"
        << "\n";
  };
  // No engine runs yet: the rollout is written by hand, and its first record gives the folder the
  // session worked in.
  std::ofstream(rollout) << Json{{"type", "session_meta"}, {"payload", {{"cwd", (dir_ / "shared folder").string()}}}}
                         << "\n";
  write_message_at("2030-01-01T00:00:00.000Z");
  const Json item = {{"path", rollout.string()}};
  Json one = item, two = item, three = item;
  one["conversationId"] = "one";
  two["conversationId"] = "two";
  three["conversationId"] = "three";
  // Replaces the engine's own answer. Two items stand in one array and the third in another, so
  // sharing is tested within an array and across two.
  scenario({{"methods", {{"listConversations", {{"result", {{"items", {one, two}}, {"results", {three}}}}}}}}});
  start();

  // Collects the times of both arrays, so comparing with three equal values also proves that no
  // item was dropped.
  const auto last_user_messages = [&] {
    auto listed = call("morvanta_list_sessions");
    EXPECT_TRUE(listed.ok) << listed.error;
    std::vector<Json> found;
    for (const char* array : {"items", "results"})
      for (const auto& listed_item : listed.value[array]) found.push_back(listed_item["lastUserMessageAt"]);
    return found;
  };
  const std::vector<Json> first(3, "2030-01-01T00:00:00.000Z");
  EXPECT_EQ(last_user_messages(), first);
  EXPECT_EQ(last_user_messages(), first) << "the same answers from what was cached";
  // Appending makes the file longer, so the cached summary is out of date even if the write time
  // should look unchanged.
  write_message_at("2031-01-01T00:00:00.000Z");
  EXPECT_EQ(last_user_messages(), std::vector<Json>(3, "2031-01-01T00:00:00.000Z")) << "the file grew";
}

TEST_F(Sessions, ListingKeepsTheAnswersShape) {
  fs::create_directories(dir_ / "user folder");
  const std::string folder = (dir_ / "user folder").string();
  // The shapes differ from item to item: an id with spaces around it under the name "id", an item
  // with no id, and a second array whose item has a blank time. The total beside them has to pass
  // through as it is.
  const Json answer = {{"conversations",
                        {{{"id", " a "}, {"cwd", folder}, {"workspace", {{"path", "/x"}}}, {"updatedAt", "kept"}},
                         {{"title", "no id"}}}},
                       {"results", {{{"conversationId", "b"}, {"updated_at", " "}}}},
                       {"nextCursor", "  "},
                       {"total", 3}};
  scenario({{"methods", {{"listConversations", {{"result", answer}}}}}});
  start();
  state().background_conversations->lock()->insert("hidden");
  auto listed = call("morvanta_list_sessions");
  ASSERT_TRUE(listed.ok) << listed.error;
  EXPECT_EQ(received("listConversations").size(), 1u) << "a blank cursor ends the paging";
  const Json& value = listed.value;
  EXPECT_EQ(value["total"], 3);
  ASSERT_EQ(value["conversations"].size(), 2u);
  const Json& a = value["conversations"][0];
  EXPECT_EQ(a["directory"], "/x") << "the item's own workspace is the first candidate";
  EXPECT_EQ(a["workspacePath"], "/x");
  EXPECT_FALSE(a.contains("workspace"));
  EXPECT_EQ(a["updatedAt"], "kept");
  EXPECT_TRUE(a["lastUserMessageAt"].is_null());
  EXPECT_EQ(value["conversations"][1], Json({{"title", "no id"}})) << "an item without id is left as it was";
  const Json& b = value["results"][0];
  // Without a rollout path the id itself is the key for the legacy name.
  const fs::path legacy = state().session_root / legacy_directory_name("b");
  EXPECT_EQ(b["directory"], legacy.string()) << "no directory known: the legacy directory";
  EXPECT_TRUE(b["workspacePath"].is_null());
  EXPECT_FALSE(b.contains("updatedAt")) << "no rollout to take a time from";
  // The id is trimmed before it becomes a key: " a " is found as "a". The page is shown /x, while
  // the engine's side takes the item's cwd, which was created above.
  EXPECT_EQ(state().runtime_dirs->lock()->at("a"), folder) << "the engine works where the folder exists";
  EXPECT_EQ(state().workspace_dirs->lock()->at("a"), "/x");
}

TEST_F(Sessions, HealthReportsConnectedBusyAndFailing) {
  auto before = call("morvanta_health");
  ASSERT_TRUE(before.ok);
  EXPECT_EQ(before.value, Json::parse(R"({"healthy":false,"version":"morvanta-native","reason":"disconnected"})"));
  start();
  auto healthy = call("morvanta_health");
  // The raw string needs the delimiter J, because the version text ends in a bracket and a quote,
  // which would close it early.
  EXPECT_EQ(healthy.value, Json::parse(R"J({"healthy":true,"version":"morvanta/0.8.12 (stand-in)"})J"));

  // The engine would answer after 8 seconds. The bound of 6 seconds below tells the check's own
  // deadline from a wait for that reply.
  scenario({{"methods", {{"getUserAgent", {{"delay_ms", 8000}}}}}});
  start();
  const auto asked = std::chrono::steady_clock::now();
  auto busy = call("morvanta_health");
  EXPECT_EQ(busy.value, Json::parse(R"({"healthy":false,"version":"morvanta-native","reason":"busy"})"));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 6000ms) << "cut off at the check's own deadline";

  // A reply does arrive, but the user agent is a number and not text, so the reason is "error" and
  // not "busy".
  scenario({{"methods", {{"getUserAgent", {{"result", {{"userAgent", 5}}}}}}}});
  start();
  // Captures from here on, so that both counts belong to this one check alone.
  velquor::testing::LogCapture log;
  auto unreadable = call("morvanta_health");
  EXPECT_EQ(unreadable.value["reason"], "error");
  EXPECT_EQ(log.count("health:failed"), 1u);
  EXPECT_EQ(log.count("getUserAgent parse error: "), 1u);

  // An error sent by the engine itself gives the same reason as a reply that cannot be read.
  scenario({{"methods", {{"getUserAgent", {{"error", "nope"}}}}}});
  start();
  EXPECT_EQ(call("morvanta_health").value["reason"], "error");

  // After a stop the reason is the same as before the first start, whatever the last engine
  // answered.
  ASSERT_TRUE(call("morvanta_stop").ok);
  EXPECT_EQ(call("morvanta_health").value["reason"], "disconnected");
}

}  // namespace
}  // namespace velquor::commands::morvanta::testing
