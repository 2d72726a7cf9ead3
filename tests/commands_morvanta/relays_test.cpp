// The event relay and the approval relay, fed through their queues.
#include "commands/morvanta/relays.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "morvanta/turn_lifecycle.hpp"
#include "support/fake_app.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/json/strict_reader.hpp"

namespace velquor::commands::morvanta {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using velquor::morvanta::MorvantaEvent;
using velquor::morvanta::RunningTurn;
using velquor::morvanta::ServerRequest;
using velquor::morvanta::TurnEntry;
using velquor::morvanta::TurnLifecycle;
using velquor::morvanta::TurnState;

// Reads the file line by line without the line ends. A file that was not written cannot be opened
// and gives an empty list, so the comparison in the test fails rather than the read.
std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each test gets its own states under a temporary directory. The relays are handed the same shared
// maps and sets that state() exposes, so a test fills them before the call and reads the outcome
// from them afterwards. dir_ must stay declared before app_: members are built in declaration
// order, and app_ needs the path.
class Relays : public ::testing::Test {
 protected:
  Relays() : app_(testing::make_states(dir_.path())) {}
  MorvantaState& state() { return *app_.states().morvanta; }
  testing::TempDir dir_;
  testing::FakeApp app_;
};

TEST_F(Relays, EventsOfForegroundConversationsAreEmittedAndTerminalErrorsKept) {
  testing::LogCapture log;
  const fs::path rollout = dir_ / "fg.jsonl";
  // Only fg has a rollout path. Errors of unbound and of the empty conversation id are therefore
  // emitted but have no file to be recorded in.
  state().rollout_paths->lock()->emplace("fg", rollout.string());
  // A background conversation is silent on both sides: its error must reach neither the window nor
  // a file.
  state().background_conversations->lock()->insert("title");
  struct Case {
    const char* conversation;
    const char* msg;
    bool emitted;
    bool recorded;
  };
  // A stream_error counts as passing only when its message is a text that starts with
  // "Reconnecting..." or "Retrying...". "Retrying" without the dots, a missing message and the
  // number 7 count as terminal and are recorded.
  const Case cases[] = {
      {"fg", R"({"type":"agent_message_delta","delta":"a"})", true, false},
      {"fg", R"({"type":"error","message":"boom"})", true, true},
      {"fg", R"({"type":"stream_error","message":"Reconnecting... 2/5"})", true, false},
      {"fg", R"({"type":"stream_error","message":"Retrying... 1/5"})", true, false},
      {"fg", R"({"type":"stream_error","message":"Retrying"})", true, true},
      {"fg", R"({"type":"stream_error"})", true, true},
      {"fg", R"({"type":"stream_error","message":7})", true, true},
      {"fg", R"({"type":"task_complete"})", true, false},
      {"title", R"({"type":"error","message":"title failed"})", false, false},
      {"title", R"({"type":"task_complete"})", false, false},
      {"unbound", R"({"type":"error","message":"x"})", true, false},
      {"", R"({"type":"error","message":"y"})", true, false},
  };
  auto [sender, receiver] = runtime::make_channel<MorvantaEvent>();
  std::size_t n = 0;
  for (const auto& c : cases) {
    // The turn ids run from turn-0 to turn-11 in sending order. The loop that builds the
    // expectations restarts n at zero to arrive at the same ids.
    MorvantaEvent event{std::nullopt, c.conversation, "turn-" + std::to_string(n++), Json::parse(c.msg)};
    sender.send(event);
  }
  // This event and the next belong to one turn and differ in the context: the first must carry an
  // expertContext member, the second must leave the member out rather than send a null.
  MorvantaEvent with_context{
      experts::ExpertRunContext{"cfg", "lt", false, experts::ExpertBadge{"writer", "2", "写作", "https://x/i.png"}},
      "fg", "turn-x", Json::parse(R"({"type":"task_started","a":1})")};
  sender.send(with_context);
  sender.send(MorvantaEvent{std::nullopt, "fg", "turn-x", Json::parse(R"({"type":"task_complete"})")});
  // Dropping the sender closes the queue. The relay runs on this thread, so it needs the closed
  // queue to know that it may return once everything sent has been handled.
  sender.reset();
  relay_engine_events(app_, std::move(receiver), state().background_conversations, state().rollout_paths);

  std::vector<std::string> expected_emitted, expected_recorded;
  n = 0;
  for (const auto& c : cases) {
    const std::string turn = "turn-" + std::to_string(n++);
    // Parsing and dumping sorts the members, so {"type":"error","message":"boom"} is expected as
    // {"message":"boom","type":"error"}, both in the emitted text and in the record.
    const std::string payload = Json::parse(c.msg).dump();
    if (c.emitted) {
      expected_emitted.push_back(R"({"conversationId":")" + std::string(c.conversation) + R"(","turnId":")" + turn +
                                 R"(","msg":)" + payload + "}");
    }
    if (c.recorded) expected_recorded.push_back(payload);
  }
  // The payload keeps its declared member order; the engine's message keeps sorted members.
  expected_emitted.push_back(R"({"expertContext":{"configurationId":"cfg","logicalTurnId":"lt","continuation":false,)"
                             R"("expert":{"id":"writer","version":"2","name":"写作","iconUrl":"https://x/i.png"}},)"
                             R"("conversationId":"fg","turnId":"turn-x","msg":{"a":1,"type":"task_started"}})");
  expected_emitted.push_back(R"({"conversationId":"fg","turnId":"turn-x","msg":{"type":"task_complete"}})");
  std::vector<std::string> emitted;
  // The payloads are compared as raw text, since parsing them would lose the member order that is
  // being checked.
  for (const auto& [name, payload] : app_.event_texts()) {
    EXPECT_EQ(name, "morvanta-event");
    emitted.push_back(payload);
  }
  EXPECT_EQ(emitted, expected_emitted);

  std::vector<std::string> recorded;
  for (const auto& line : lines_of(rollout)) {
    // The assertion has to stop the test when a line does not parse, because the checks below
    // dereference the result.
    auto record = json::parse_strict(line);
    ASSERT_TRUE(record) << line;
    EXPECT_EQ((*record)["debugSource"], "velquor_host");
    EXPECT_EQ((*record)["type"], "event_msg");
    EXPECT_EQ((*record)["conversationId"], "fg");
    EXPECT_TRUE((*record)["timestamp"].is_string());
    EXPECT_TRUE((*record)["turnId"].get<std::string>().starts_with("turn-"));
    recorded.push_back((*record)["payload"].dump());
  }
  EXPECT_EQ(recorded, expected_recorded);
  // An error whose conversation has no known path leaves one log line. An empty conversation id
  // has nothing to look up and must leave none.
  EXPECT_EQ(log.count("[morvanta-rollout-debug] missing rollout path session=unbound type=error"), 1u);
  EXPECT_EQ(log.count("[morvanta-rollout-debug] missing rollout path session= "), 0u);
}

TEST_F(Relays, AMegabyteDeltaReachesTheWindowInPiecesThatJoinToIt) {
  // Three-byte characters, so that a cut at the byte limit would fall inside one.
  std::string big;
  while (big.size() < 2 * kWindowDeltaBytes + 1000) big += "文件内容x";
  struct Case {
    const char* name;
    Json msg;
    std::size_t pieces;
  };
  // big is 1000 to 1012 bytes longer than two full pieces, so it needs a third. Only the two
  // content deltas are cut: a whole message and a command output of the same size pass in one
  // piece.
  const Case cases[] = {
      {"text delta", {{"type", "agent_message_content_delta"}, {"item_id", "big"}, {"delta", big}}, 3},
      {"reasoning delta", {{"type", "agent_reasoning_raw_content_delta"}, {"delta", big}}, 3},
      {"short delta", {{"type", "agent_message_content_delta"}, {"item_id", "a"}, {"delta", "你好"}}, 1},
      {"whole message", {{"type", "agent_message"}, {"message", big}}, 1},
      {"command output", {{"type", "exec_command_output_delta"}, {"delta", big}}, 1},
  };
  auto [sender, receiver] = runtime::make_channel<MorvantaEvent>();
  for (const auto& c : cases) sender.send(MorvantaEvent{std::nullopt, "fg", "t", c.msg});
  sender.reset();
  relay_engine_events(app_, std::move(receiver), state().background_conversations, state().rollout_paths);

  const auto events = app_.event_texts();
  // The position runs on across the cases, so the pieces of one event must arrive together and in
  // sending order: 0 to 2 for the first case, 3 to 5 for the second, then one for each of the
  // rest.
  std::size_t at = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string field = c.msg.contains("delta") ? "delta" : "message";
    std::string joined;
    for (std::size_t i = 0; i < c.pieces; ++i, ++at) {
      ASSERT_LT(at, events.size());
      // A piece cut inside a character would hold invalid UTF-8, which the JSON library refuses,
      // so parsing here also checks where the cuts fall.
      const Json payload = Json::parse(events[at].second);
      EXPECT_EQ(payload["turnId"], "t");
      Json rest = payload["msg"];
      const std::string piece = rest[field];
      // The limit binds only the deltas that are cut. The uncut message and command output are
      // larger than it.
      EXPECT_TRUE(c.pieces == 1 || piece.size() <= kWindowDeltaBytes) << piece.size();
      // With the text field taken out, each piece must equal the original without it. Members such
      // as type and item_id are thus repeated in every piece, not sent with the first alone.
      rest.erase(field);
      Json expected_rest = c.msg;
      expected_rest.erase(field);
      EXPECT_EQ(rest, expected_rest);
      joined += piece;
    }
    EXPECT_EQ(joined, c.msg[field].get<std::string>());
  }
  // 3 + 3 + 1 + 1 + 1 pieces make nine events; a surplus one, such as an empty last piece, would
  // show here.
  EXPECT_EQ(at, events.size());
}

TEST_F(Relays, HostCopyRecordIsCompactWithSortedMembers) {
  const fs::path rollout = dir_ / "r.jsonl";
  state().rollout_paths->lock()->emplace("c", rollout.string());
  auto [sender, receiver] = runtime::make_channel<MorvantaEvent>();
  sender.send(MorvantaEvent{std::nullopt, "c", "t", Json::parse(R"({"type":"error","message":"m","z":1,"a":2})")});
  sender.reset();
  relay_engine_events(app_, std::move(receiver), state().background_conversations, state().rollout_paths);
  const auto lines = lines_of(rollout);
  ASSERT_EQ(lines.size(), 1u);
  // The record is matched as text from both ends, which pins the order of its members at the top
  // level and inside the payload. Only the value of the timestamp between the two parts is left
  // open.
  const std::string prefix =
      R"({"conversationId":"c","debugSource":"velquor_host","payload":{"a":2,"message":"m","type":"error","z":1},"timestamp":")";
  EXPECT_TRUE(lines[0].starts_with(prefix)) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(R"(","turnId":"t","type":"event_msg"})")) << lines[0];
}

// Adds a turn lifecycle that the test and the relay share. Turns have to be entered with running()
// before relay() is called, because relay() works through the whole queue before it returns.
class ApprovalRelayTest : public Relays {
 protected:
  // Runs the relay over the requests with no engine to answer refusals.
  void relay(std::vector<ServerRequest> requests, std::uint64_t current_generation = 1) {
    auto [sender, receiver] = runtime::make_channel<ServerRequest>();
    for (auto& r : requests) sender.send(std::move(r));
    sender.reset();
    // The relay below is built for generation 1, so storing 2 here makes its engine one that has
    // been replaced in the meantime.
    state().engine_generation->store(current_generation);
    ApprovalRelay relay;
    relay.app = &app_;
    relay.requests = std::move(receiver);
    relay.background_conversations = state().background_conversations;
    relay.pending_requests = state().pending_requests;
    relay.lifecycle = lifecycle_;
    relay.current_generation = state().engine_generation;
    relay.generation = 1;
    relay.request_origins = state().request_origins;
    relay_approval_requests(std::move(relay));
  }
  // Enters a turn as the running one of a conversation. Requests are held against both the turn id
  // and the seq, so a test can make either of them differ.
  void running(const std::string& conversation, const std::string& turn, std::uint64_t seq) {
    lifecycle_->with_entries([&](auto& entries) {
      TurnEntry entry;
      entry.state = TurnState::running(turn);
      entry.seq = seq;
      velquor::morvanta::insert_turn_entry(entries, conversation, entry);
      return 0;
    });
  }
  std::shared_ptr<TurnLifecycle> lifecycle_ = std::make_shared<TurnLifecycle>();
};

// Without a turn the request is bound to none, and the relay files it without comparing it to the
// lifecycle.
ServerRequest request(std::uint64_t id, const std::string& method, const std::string& params,
                      std::optional<RunningTurn> turn = std::nullopt) {
  return ServerRequest{id, method, Json::parse(params), std::move(turn)};
}

// Conversation a runs turn-1 with seq 4. Request 1 matches both values and is filed; request 2 has
// seq 3, request 3 names turn-0, and request 4 belongs to b, which has no running turn, so these
// three are refused as stale. Request 5 names no turn and is filed. Requests 6 and 7 come from a
// background conversation and are refused. The last one uses id 1 again.
TEST_F(ApprovalRelayTest, FilesCurrentRequestsAndRefusesOthers) {
  testing::LogCapture log;
  state().background_conversations->lock()->insert("title");
  running("a", "turn-1", 4);
  relay({
      request(1, "execCommandApproval", R"({"conversationId":"a"})", RunningTurn{"turn-1", 4}),
      request(2, "applyPatchApproval", R"({"conversationId":"a"})", RunningTurn{"turn-1", 3}),
      request(3, "execCommandApproval", R"({"conversationId":"a"})", RunningTurn{"turn-0", 4}),
      request(4, "requestUserInput", R"({"conversationId":"b"})", RunningTurn{"turn-9", 1}),
      request(5, "requestUserInput", R"({"sessionId":"b"})"),
      request(6, "execCommandApproval", R"({"conversationId":"title"})"),
      request(7, "requestUserInput", R"({"sessionId":"title"})"),
      request(1, "execCommandApproval", R"({"conversationId":"a","again":true})", RunningTurn{"turn-1", 4}),
  });
  std::vector<std::string> shown;
  for (const auto& [name, payload] : app_.events()) {
    EXPECT_EQ(name, "morvanta-approval");
    shown.push_back(payload.dump());
  }
  // The requests are shown in the order of arrival. The window gets the generation along with the
  // id, but not the running turn, which is kept in the pending entry alone.
  EXPECT_EQ(
      shown,
      (std::vector<std::string>{
          R"({"generation":1,"id":1,"method":"execCommandApproval","params":{"conversationId":"a"}})",
          R"({"generation":1,"id":5,"method":"requestUserInput","params":{"sessionId":"b"}})",
          R"({"generation":1,"id":1,"method":"execCommandApproval","params":{"again":true,"conversationId":"a"}})",
      }));
  // Copies the map, so that the lock is released at the end of this statement and the checks work
  // on a snapshot.
  auto pending = *state().pending_requests->lock();
  // Three requests were shown, but two of them share id 1 and so leave a single entry.
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending.at(1).params["again"], true) << "the same id replaces the earlier request";
  EXPECT_EQ(pending.at(1).running_turn, (RunningTurn{"turn-1", 4}));
  EXPECT_FALSE(pending.at(5).running_turn);
  // Refusals go to the engine that sent the request; here it is gone.
  EXPECT_EQ(log.count("reject-stale-request id=2 error=Morvanta not started"), 1u);
  EXPECT_EQ(log.count("reject-stale-request id=3 error=Morvanta not started"), 1u);
  EXPECT_EQ(log.count("reject-stale-request id=4 error=Morvanta not started"), 1u);
  // The conversation is recognised as a background one whether the request names it as
  // conversationId, as in 6, or as sessionId, as in 7.
  EXPECT_EQ(log.count("approval:rejecting-background id=6 method=execCommandApproval session=title"), 1u);
  EXPECT_EQ(log.count("approval:reject-background-failed id=7 method=requestUserInput session=title error=Morvanta "
                      "not started"),
            1u);
}

TEST_F(ApprovalRelayTest, RequestsOfAReplacedEngineAreNeverFiled) {
  testing::LogCapture log;
  relay({request(9, "execCommandApproval", R"({"conversationId":"a"})")}, /*current_generation=*/2);
  // A request of a replaced engine is dropped on both sides, neither shown nor kept as pending;
  // the log line is its one trace.
  EXPECT_TRUE(app_.events().empty());
  EXPECT_TRUE(state().pending_requests->lock()->empty());
  EXPECT_EQ(log.count("approval:dropped-stopped-engine id=9"), 1u);
}

TEST(TerminalErrors, Classification) {
  EXPECT_TRUE(is_terminal_error(Json::parse(R"({"type":"error"})")));
  EXPECT_FALSE(is_terminal_error(Json::parse(R"({"type":"stream_error","message":"Reconnecting..."})")));
  // The leading space makes this terminal: the start of the message is compared as it stands,
  // without trimming.
  EXPECT_TRUE(is_terminal_error(Json::parse(R"({"type":"stream_error","message":" Retrying..."})")));
  EXPECT_FALSE(is_terminal_error(Json::parse(R"({"type":"task_complete"})")));
  // A bare string or null is not an object with a type and must give false instead of an
  // exception.
  EXPECT_FALSE(is_terminal_error(Json::parse(R"("error")")));
  EXPECT_FALSE(is_terminal_error(Json(nullptr)));
}

}  // namespace
}  // namespace velquor::commands::morvanta
