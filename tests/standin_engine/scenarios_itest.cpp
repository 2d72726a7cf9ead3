// The stand-in engine's scenarios, driven through the real connection: the events each
// prompt marker produces, the answers it takes, and its rollout files (each terminal
// event's message in the file before the event is sent; records the program reads).
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "morvanta/engine_harness.hpp"
#include "utils/json/equal.hpp"
#include "utils/log.hpp"

namespace velquor::morvanta {
namespace {

using namespace std::chrono_literals;

// Each test gets its own engine client and one open conversation from SetUp. Tests that need
// another environment or a scenario start a second client and leave client_ alone.
class StandinTest : public testing::EngineFixture {
 protected:
  void SetUp() override {
    // Writing to a pipe whose reader has gone raises SIGPIPE, which ends the process by default.
    // Ignored, it becomes a write error that the connection can report.
    std::signal(SIGPIPE, SIG_IGN);
    client_ = start();
    ASSERT_TRUE(client_);
    conversation_ = open_conversation(*client_);
  }

  // The terminal event's message must already be in the rollout when the event arrives.
  void expect_terminal_in_rollout(const testing::TurnResult& turn, std::uint64_t from) {
    ASSERT_FALSE(turn.events.empty());
    const auto& last = turn.events.back();
    // `from` must be the file size taken before the turn. The fixture's conversation may run
    // several turns into one rollout, and an equal terminal record of an earlier turn would
    // otherwise satisfy the search.
    auto found = scan_history_after_task(conversation_.rollout, from, last.msg);
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(*found) << "the terminal record is not in the rollout: " << last.msg.dump();
  }

  std::shared_ptr<MorvantaClient> client_;
  Conversation conversation_;
};

TEST_F(StandinTest, MarkersAndTheEventsTheyProduce) {
  struct Case {
    std::string prompt;
    // How many deltas a message is split into does not matter here, so a run of them counts as one
    // name with a star. Any other repeated event stays visible, like the four plan_update of the
    // plan case.
    std::string types;    // the event types in order; "x*" for a run of deltas
    std::string message;  // the final agent message ("" = not checked)
  };
  // The artifact case expects the absolute path of the work directory inside the message, so the
  // path is needed before the table is built.
  const std::string work = this->work().string();
  const Case cases[] = {
      {"hello", "task_started,user_message,agent_message_content_delta*,agent_message,task_complete", "Echo: hello"},
      {"[[reasoning]]",
       "task_started,user_message,agent_reasoning_delta*,agent_message_content_delta*,agent_message,task_complete", ""},
      {"[[reasoning-full]]",
       "task_started,user_message,agent_reasoning,agent_message_content_delta*,agent_message,task_complete", ""},
      {"[[exec]]",
       "task_started,user_message,exec_command_begin,exec_command_output_delta*,exec_command_end,"
       "agent_message_content_delta*,agent_message,task_complete",
       ""},
      {"[[patch report.html]]",
       "task_started,user_message,patch_apply_begin,patch_apply_end,agent_message_content_delta*,agent_message,task_"
       "complete",
       ""},
      {"[[mcp]]",
       "task_started,user_message,mcp_tool_call_begin,mcp_tool_call_end,agent_message_content_delta*,agent_message,"
       "task_complete",
       ""},
      {"[[plan]]",
       "task_started,user_message,plan_update,plan_update,plan_update,plan_update,agent_message_content_delta*,agent_"
       "message,"
       "task_complete",
       ""},
      {"[[artifact r.html]]", "task_started,user_message,agent_message_content_delta*,agent_message,task_complete",
       "报告已生成。\n\n```velquor-output-artifact\n" + work + "/r.html\n```\n"},
      {"[[expert-offer writer]]", "task_started,user_message,agent_message,task_complete",
       "<expert_call name=\"writer\"><reason>这个任务适合由专家完成</reason></expert_call>"},
      {"[[error 20801]]", "task_started,user_message,error,task_complete", ""},
      {"[[retry]]", "task_started,user_message,stream_error,agent_message_content_delta*,agent_message,task_complete",
       "Recovered after a retry."},
      {"[[stream-error]]", "task_started,user_message,stream_error,task_complete", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    // All cases share one conversation, so the rollout grows from case to case and the starting
    // offset is taken anew before each turn.
    const auto from = file_size(conversation_.rollout);
    auto turn = run_turn(*client_, conversation_, c.prompt);
    EXPECT_EQ(turn.types(), c.types);
    if (!c.message.empty()) {
      ASSERT_TRUE(turn.find("agent_message"));
      EXPECT_EQ(turn.find("agent_message")->msg["message"], c.message);
    }
    expect_terminal_in_rollout(turn, from);
    // Comparing with the first event is enough to show that all ids are equal. The check for an
    // empty id is needed as well, since ids that are all empty would be equal too.
    for (const auto& e : turn.events) {
      EXPECT_EQ(e.turn_id, turn.events.front().turn_id) << "one turn id for all events of a turn";
      EXPECT_FALSE(e.turn_id.empty());
    }
  }
  // These files come from the patch and artifact cases above: announcing them in events is not
  // enough, they must exist in the work directory.
  EXPECT_TRUE(std::filesystem::exists(work + "/report.html"));
  EXPECT_TRUE(std::filesystem::exists(work + "/r.html"));
}

// The error reaches the client as an event, but the engine writes no record of it to the rollout.
// A program that wants the error in its history has to add it itself.
TEST_F(StandinTest, ErrorsAreSentButLeftToTheProgramToRecord) {
  const auto from = file_size(conversation_.rollout);
  auto turn = run_turn(*client_, conversation_, "[[error 20706]]");
  const auto* error = turn.find("error");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->msg["error_code"], "ERR_20706");
  EXPECT_TRUE(error->msg["message"].get<std::string>().starts_with("[ERR_20706]"));
  // Reading starts at the offset from before the turn, so only this turn's records are searched.
  // Records without a type give an empty string and pass.
  auto history = read_rollout_history(conversation_.rollout, from, std::nullopt, false);
  ASSERT_TRUE(history);
  for (const auto& entry : *history) EXPECT_NE(entry.value("type", ""), "error");
}

TEST_F(StandinTest, ApprovalsAndQuestionsTakeTheirAnswers) {
  struct Case {
    std::string prompt;
    std::string method;
    std::function<void(MorvantaClient&, const ServerRequest&)> answer;
    std::string message;
    // Tells whether the request's params carry a "risk" member at all; its value is not checked.
    bool risk;
  };
  // ASSERT_TRUE leaves the enclosing function with a plain return, so it fits here only because
  // the lambda returns nothing.
  const auto approve = [](MorvantaClient& c, const ServerRequest& r) {
    ASSERT_TRUE(c.respond_approval(r.id, "approved"));
  };
  const auto deny = [](MorvantaClient& c, const ServerRequest& r) { ASSERT_TRUE(c.respond_approval(r.id, "denied")); };
  const Case cases[] = {
      {"[[approve-exec low]]", "execCommandApproval", approve, "The build folder is clean.", true},
      {"[[approve-exec]]", "execCommandApproval", deny, "Command was denied", true},
      {"[[approve-exec-norisk]]", "execCommandApproval", approve, "The build folder is clean.", false},
      {"[[approve-patch notes.md]]", "applyPatchApproval", approve, "The notes are written.", false},
      {"[[approve-patch other.md]]", "applyPatchApproval", deny, "Patch was denied", false},
      {"[[ask]]", "requestUserInput",
       [](MorvantaClient& c, const ServerRequest& r) {
         // The answers come back in the other order: 还 is U+8FD8 and 选 is U+9009, so the message
         // lists them sorted by question text and not as they were sent.
         ASSERT_TRUE(c.respond_user_input(r.id, {{"选哪种格式？", "PDF"}, {"还要什么？", "A, B"}}));
       },
       "Answers: \"还要什么？\"=\"A, B\", \"选哪种格式？\"=\"PDF\"", false},
      {"[[ask]]", "requestUserInput",
       [](MorvantaClient& c, const ServerRequest& r) { ASSERT_TRUE(c.respond_user_input(r.id, {})); },
       "No answers given; assumed defaults.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    // Declared inside the loop, so a case whose request never comes fails the check below and
    // cannot pass on the request of the case before it.
    std::optional<ServerRequest> asked;
    // The callback answers while run_turn is still collecting events, as the turn goes on only
    // with an answer. The request is copied out so that it can be checked once the turn is over.
    auto turn = run_turn(*client_, conversation_, c.prompt, 20s, [&](const ServerRequest& request) {
      asked = request;
      c.answer(*client_, request);
    });
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->method, c.method);
    EXPECT_EQ(asked->params["conversationId"], conversation_.id);
    EXPECT_EQ(asked->params.contains("risk"), c.risk);
    EXPECT_EQ(turn.terminal, "task_complete");
    ASSERT_TRUE(turn.find("agent_message"));
    EXPECT_EQ(turn.find("agent_message")->msg["message"], c.message);
  }
  // An approved patch is really applied and a denied one leaves no file, whatever the final
  // message says.
  EXPECT_TRUE(std::filesystem::exists(work() / "notes.md"));
  EXPECT_FALSE(std::filesystem::exists(work() / "other.md"));
}

TEST_F(StandinTest, AnInterruptEndsTheTurnWithTurnAborted) {
  // run_turn holds this thread until the turn ends, so the interrupt needs a thread of its own.
  // The pause lets the turn begin first, since an interrupt while nothing runs has no effect on a
  // later turn.
  std::thread interrupter([&] {
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(client_->call_method("interruptConversation", Json{{"conversationId", conversation_.id}}));
  });
  const auto from = file_size(conversation_.rollout);
  auto turn = run_turn(*client_, conversation_, "[[slow 10]]");
  // A std::thread that is destroyed while still joinable ends the program, so the join comes
  // before any check that could leave the test early.
  interrupter.join();
  EXPECT_EQ(turn.terminal, "turn_aborted");
  // The whole message is compared, so an additional member in the abort event would fail the test
  // as well.
  EXPECT_EQ(turn.events.back().msg, (Json{{"reason", "interrupted"}, {"type", "turn_aborted"}}));
  expect_terminal_in_rollout(turn, from);
  // An interrupt while nothing runs answers and sends nothing.
  ASSERT_TRUE(client_->call_method("interruptConversation", Json{{"conversationId", conversation_.id}}));
}

TEST_F(StandinTest, TheRolloutHoldsWhatTheProgramReads) {
  run_turn(*client_, conversation_, "hello");
  auto history = read_rollout_history(conversation_.rollout, 0, std::nullopt, false);
  ASSERT_TRUE(history);
  std::vector<std::string> types;
  for (const auto& e : *history) types.push_back(e.value("type", "?"));
  // The injected context and the assistant item are filtered out; the user item stays.
  const std::vector<std::string> expected = {"response_item", "task_started", "user_message", "agent_message",
                                             "task_complete"};
  EXPECT_EQ(types, expected);
  std::ifstream in(conversation_.rollout);
  std::string first;
  // The first line of a rollout is its session_meta record. It does not appear in the filtered
  // history above, so it is read straight from the file.
  std::getline(in, first);
  auto meta = Json::parse(first);
  EXPECT_EQ(meta["type"], "session_meta");
  EXPECT_EQ(meta["payload"]["cwd"], work().string());
  EXPECT_EQ(meta["payload"]["id"], conversation_.id);
}

TEST_F(StandinTest, ConversationsAreListedResumedAndDeleted) {
  auto second = open_conversation(*client_);
  run_turn(*client_, second, "list me");
  // Two conversations exist, the fixture's and this one. With a page size of 1 the first page
  // holds one item and a cursor, and the second page holds the other item and a null cursor that
  // ends the listing.
  auto page = list_conversations(*client_, 1, std::nullopt);
  ASSERT_TRUE(page);
  ASSERT_EQ((*page)["items"].size(), 1u);
  ASSERT_TRUE((*page)["nextCursor"].is_string());
  auto rest = list_conversations(*client_, 200, (*page)["nextCursor"].get<std::string>());
  ASSERT_TRUE(rest);
  EXPECT_EQ((*rest)["items"].size(), 1u);
  EXPECT_TRUE((*rest)["nextCursor"].is_null());

  auto resumed = resume_conversation(*client_, second.rollout, std::nullopt);
  ASSERT_TRUE(resumed);
  EXPECT_EQ((*resumed)["conversationId"], second.id) << "a resumed conversation keeps its id";
  EXPECT_TRUE(
      resume_conversation(*client_, "/nowhere.jsonl", std::nullopt).error().starts_with("conversation not found"));

  // The id and the rollout path must belong together. A wrong id is refused and the file stays, so
  // the proper deletion below still finds it.
  EXPECT_TRUE(
      delete_conversation(*client_, "someone-else", second.rollout).error().starts_with("conversation not found"));
  ASSERT_TRUE(delete_conversation(*client_, second.id, second.rollout));
  EXPECT_FALSE(std::filesystem::exists(second.rollout));
  // Of the two conversations only the fixture's is left.
  auto after = list_conversations(*client_, 200, std::nullopt);
  EXPECT_EQ((*after)["items"].size(), 1u);
}

TEST_F(StandinTest, SendingToAnUnknownOrBusyConversationIsRefused) {
  auto params = turn_params({"unknown", {}}, "hi");
  auto refused = client_->send_request("sendUserTurn", send_user_turn_params_to_value(params));
  EXPECT_EQ(refused.error(), RequestError::engine("conversation not found: unknown"));
  // The lambda changes params through a reference. That works without a lock because this thread
  // has finished with params before the other starts and does not touch it again.
  std::thread second([&] {
    // Gives the slow turn below time to start. Sent too early, this request would find the
    // conversation idle and be accepted.
    std::this_thread::sleep_for(300ms);
    params.conversation_id = conversation_.id;
    auto busy = client_->send_request("sendUserTurn", send_user_turn_params_to_value(params));
    EXPECT_EQ(busy.error(), RequestError::engine("a turn is already running in this conversation"));
    // Ends the slow turn once the refusal has been seen, so the test need not wait for it to run
    // its course.
    EXPECT_TRUE(client_->call_method("interruptConversation", Json{{"conversationId", conversation_.id}}));
  });
  run_turn(*client_, conversation_, "[[slow 5]]");
  second.join();
}

TEST_F(StandinTest, OnAFullDiskANewConversationIsHeldUnrecordedAndItsTurnRefusedEndsIt) {
  // The file stands for the full disk: its path goes to the engine through the environment, the
  // failures below happen while it exists, and removing it frees the space.
  const auto full = work() / "disk-full";
  std::ofstream(full) << "full\n";
  auto client = start(std::nullopt, {{"MORVANTA_STANDIN_DISK_FULL", full.string()}});
  ASSERT_TRUE(client);
  auto conversation = open_conversation(*client);
  ASSERT_FALSE(conversation.id.empty()) << "a conversation whose first record is lost still answers";
  // file_size throws when there is no file, so this shows both that the rollout was created and
  // that its first record was not written.
  EXPECT_EQ(std::filesystem::file_size(conversation.rollout), 0u);
  auto resumed = resume_conversation(*client, conversation.rollout, std::nullopt);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ((*resumed)["conversationId"], conversation.id) << "the engine resumes what it holds in memory";
  // Uses the plain request and not run_turn, because a refused turn sends no events and there
  // would be no end of a turn to wait for.
  const auto send = [&](const Conversation& to) {
    return client->send_request("sendUserTurn", send_user_turn_params_to_value(turn_params(to, "hi")));
  };
  // The disk error appears only on this first attempt. It also ends the conversation, so the same
  // call gives a different error below, even with space available again.
  EXPECT_EQ(send(conversation).error(), RequestError::engine("No space left on device (os error 28)"));

  // The space is freed: the refused turn ended its conversation, a new one is recorded and answered.
  std::filesystem::remove(full);
  EXPECT_EQ(send(conversation).error(), RequestError::engine("conversation not found: " + conversation.id));
  // Resuming worked before the refused turn, when the engine still held the conversation. Now
  // neither memory nor the empty file offers anything to resume, and the error names the rollout
  // path instead of the id.
  EXPECT_EQ(resume_conversation(*client, conversation.rollout, std::nullopt).error(),
            "conversation not found: " + conversation.rollout);
  auto again = open_conversation(*client);
  EXPECT_TRUE(run_turn(*client, again, "hi").find("task_complete"));
  EXPECT_GT(std::filesystem::file_size(again.rollout), 0u);
}

TEST_F(StandinTest, ATitleConversationAnswersWithATitle) {
  // The instructions given when the conversation is opened make it a title conversation; the other
  // tests open theirs without them and get ordinary replies.
  auto title =
      open_conversation(*client_, "===CRITICAL===\nYou are only a Velquor session title generator.\n\n===IMPORTANT===");
  auto turn = run_turn(*client_, title, "===CRITICAL===\n用户请求：\n1. 写一份周报\n2. 整理销售数据");
  ASSERT_EQ(turn.terminal, "task_complete");
  // The title is the last numbered request without its number: of "1. 写一份周报" and "2. 整理销售数据" the
  // second is chosen.
  EXPECT_EQ(turn.find("agent_message")->msg["message"], "整理销售数据");
}

TEST_F(StandinTest, AConflictingTaskStartMakesTheLifecycleConflicted) {
  run_turn(*client_, conversation_, "[[conflict]]");
  // The state is read after the turn has been collected, so the conflict must still be visible in
  // the client's record of the conversation at that point.
  auto entry = turn_entry_snapshot(client_->lifecycle(), conversation_.id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->state.kind, TurnState::Kind::Conflicted);
}

TEST_F(StandinTest, TheProtocolAndTheEnginesErrorStreamAreLogged) {
  velquor::testing::TempDir logs;
  // The log is opened after SetUp, so it holds this turn's traffic and not the start of the
  // engine.
  log::open_file({logs.path()});
  run_turn(*client_, conversation_, "[[stderr]]");
  // Error output travels on another stream than the events and has no fixed order with them, so
  // its line may arrive after the turn has ended. The log stays open a little longer to catch it.
  std::this_thread::sleep_for(200ms);
  log::close_file();
  std::ifstream in(logs.path() / "velquor.log");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The text stops after "id" because the request number depends on how many requests were sent
  // before.
  EXPECT_NE(text.find("[velquor::morvanta::process] [morvanta] SEND {\"id\":"), std::string::npos);
  EXPECT_NE(text.find("\"method\":\"sendUserTurn\""), std::string::npos);
  EXPECT_NE(text.find("[morvanta] RECV {\"method\":\"morvanta/event/task_complete\""), std::string::npos);
  EXPECT_NE(text.find("[ERROR][velquor::morvanta::process] [morvanta] STDERR stand-in: first diagnostic line"),
            std::string::npos);
}

// The flood is written in large bursts; each delta must still be its own compact line, the
// bytes a single event's line has, in order, and the turn goes on after it.
TEST_F(StandinTest, AFloodSendsEveryDeltaAsItsOwnLineInOrder) {
  constexpr int kDeltas = 1500;  // several bursts
  velquor::testing::TempDir logs;
  log::open_file({logs.path()});
  auto turn = run_turn(*client_, conversation_, "[[flood " + std::to_string(kDeltas) + "]]");
  // Closing the log before it is read makes sure that the last lines of the flood are in the file.
  log::close_file();
  ASSERT_EQ(turn.terminal, "task_complete");
  EXPECT_EQ(turn.types(), "task_started,user_message,agent_message_content_delta*,agent_message,task_complete");
  const std::string turn_id = turn.events.front().turn_id;
  std::ifstream in(logs.path() / "velquor.log");
  const std::string mark = "[morvanta] RECV ";
  // Counts the lines found and is at the same time the text expected next: the third delta must be
  // "2 ". A lost, repeated or swapped delta therefore fails at the first line that is wrong.
  int deltas = 0;
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(mark + "{\"method\":\"morvanta/event/agent_message_content_delta\"");
    if (at == std::string::npos) continue;
    // dump() without an indent gives one compact line, and the comparison is made on text, so
    // spacing and member order count as well as the values.
    const Json expected{{"method", "morvanta/event/agent_message_content_delta"},
                        {"params",
                         {{"conversationId", conversation_.id},
                          {"id", turn_id},
                          {"msg",
                           {{"delta", std::to_string(deltas) + " "},
                            {"item_id", "msg_" + turn_id},
                            {"type", "agent_message_content_delta"}}}}}};
    ASSERT_EQ(line.substr(at + mark.size()), expected.dump()) << "delta " << deltas;
    ++deltas;
  }
  // The loop alone would pass if the log ended early or held no deltas at all; the total rules
  // that out.
  EXPECT_EQ(deltas, kDeltas);
  EXPECT_EQ(turn.find("agent_message")->msg["message"], "Flooded " + std::to_string(kDeltas) + " deltas.");
}

TEST_F(StandinTest, AScenarioFileScriptsTheTurnAndTheMethods) {
  // "methods" replaces the answers of named methods and "turn" lists the steps of a turn in order.
  // The fourth step starts a task under the turn id "another", which is what makes the lifecycle
  // conflicted at the end.
  const Json scenario = {
      {"methods", {{"initialize", {{"error", "initialize failed"}}}}},
      {"turn",
       {{{"event", {{"type", "task_started"}}}},
        {{"request", "requestUserInput"}, {"params", {{"sessionId", "$conversationId"}, {"questions", Json::array()}}}},
        {{"event", {{"type", "agent_message"}, {"message", "in $cwd"}}}},
        {{"event", {{"type", "task_started"}}}, {"turn", "another"}, {"persist", false}},
        {{"stderr", "scripted line"}},
        {{"event", {{"type", "task_complete"}, {"last_agent_message", nullptr}}}}}}};
  auto client = start(scenario);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->call_method("initialize", initialize_params()).error(), "initialize failed");
  auto conversation = open_conversation(*client);
  std::optional<ServerRequest> asked;
  // The prompt text plays no part, since the script decides what happens. The request is answered
  // with an empty set so that the scripted turn can go on.
  auto turn = run_turn(*client, conversation, "anything", 10s, [&](const ServerRequest& request) {
    asked = request;
    ASSERT_TRUE(client->respond_user_input(request.id, {}));
  });
  ASSERT_TRUE(asked);
  // The placeholder "$conversationId" was the whole string, so it was replaced by the real id. In
  // "in $cwd" it is only a part, and the text stays as written.
  EXPECT_EQ(asked->params["sessionId"], conversation.id);
  ASSERT_TRUE(asked->running_turn) << "the conversation comes from sessionId";
  // Only events are listed: the scripted request and the line on the error stream leave no entry
  // between them.
  EXPECT_EQ(turn.types(), "task_started,agent_message,task_started,task_complete");
  EXPECT_EQ(turn.events[1].msg["message"], "in $cwd") << "only whole-string placeholders are replaced";
  EXPECT_EQ(turn_entry_snapshot(client->lifecycle(), conversation.id)->state.kind, TurnState::Kind::Conflicted);
}

}  // namespace
}  // namespace velquor::morvanta
