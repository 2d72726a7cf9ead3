// The client over plain pipes: request ids and replies, time-outs, the dispatcher's
// routing of responses, requests and events, the reader's handling of bad lines, the
// engine methods' params on the wire, and closing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "morvanta/ignore_sigpipe.hpp"
#include "morvanta/methods.hpp"
#include "morvanta/pipe_engine.hpp"

namespace velquor::morvanta {
namespace {

using namespace std::chrono_literals;
using testing::PipeEngine;

// Shows that replies are matched to callers by id and not by arrival. Each caller puts its number
// into the params, the engine side echoes it back, and a caller that receives another's number
// counts as wrong.
TEST(ClientTest, ConcurrentCallsGetTheirOwnAnswersWhateverTheOrder) {
  // Answers are held back and sent in a shuffled order once all calls are written.
  std::mutex mutex;
  // Filled by the engine's handler and copied by the test thread, so both sides take the mutex.
  // The handler returns no lines, which leaves every call waiting until the loop further down
  // answers it.
  std::vector<Json> held;
  PipeEngine engine([&](const Json& m) -> std::vector<std::string> {
    std::lock_guard lock(mutex);
    held.push_back(m);
    return {};
  });
  constexpr int kCalls = 200;
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int i = 0; i < kCalls; ++i) {
    callers.emplace_back([&, i] {
      // The 120 s limit outlasts the 60 s allowed for gathering the calls, so a call does not time
      // out merely because its answer is held back.
      auto result = engine.client->send_request("getUserAgent", Json{{"caller", i}}, 120s);
      if (!result || (*result)["caller"] != i) ++wrong;
    });
  }
  // The engine records a line before its handler holds the call back: every call is held once
  // the handler has taken the last one.
  std::vector<Json> requests;
  // Works on a copy taken under the lock and sleeps without it, so that the handler can go on
  // adding calls between two looks.
  for (const auto end = std::chrono::steady_clock::now() + 60s; requests.size() < kCalls;) {
    {
      std::lock_guard lock(mutex);
      requests = held;
    }
    if (requests.size() < kCalls && std::chrono::steady_clock::now() > end) break;  // the lost calls time out
    std::this_thread::sleep_for(2ms);
  }
  // The fixed seed gives the same shuffle on every run with the same library, so a failure can be
  // repeated.
  std::shuffle(requests.begin(), requests.end(), std::mt19937(7));
  for (const auto& r : requests)
    engine.say_line(Json{{"id", r["id"]}, {"result", {{"caller", r["params"]["caller"]}}}}.dump());
  // The joins come before the first ASSERT: a failing ASSERT returns from the test, and destroying
  // a thread that is still joinable would end the whole program.
  for (auto& t : callers) t.join();
  ASSERT_EQ(requests.size(), static_cast<std::size_t>(kCalls));
  EXPECT_EQ(wrong.load(), 0);
  std::set<std::uint64_t> ids;
  for (const auto& r : requests) ids.insert(r["id"].get<std::uint64_t>());
  // 200 different ids with 1 as the smallest and 200 as the largest leave no room for a gap: the
  // ids are exactly 1 to 200, whichever thread drew which.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCalls));
  EXPECT_EQ(*ids.begin(), 1u);
  EXPECT_EQ(*ids.rbegin(), static_cast<std::uint64_t>(kCalls));
  EXPECT_EQ(engine.client->waiting_calls(), 0u);
}

// Runs one call per row against a fresh engine and compares its outcome as text. Whatever the
// outcome, the table of waiting calls must be empty afterwards.
TEST(ClientTest, OutcomesOfOneCall) {
  struct Case {
    const char* name;
    std::function<void(PipeEngine&, const Json&)> engine_side;
    std::optional<std::chrono::milliseconds> timeout;
    std::string expected;  // "result <json>" or the RequestError kind and text
  };
  const auto describe = [](const ReplyOutcome& outcome) -> std::string {
    if (outcome) return "result " + outcome->dump();
    switch (outcome.error().kind) {
      case RequestError::Kind::Engine:
        return "engine " + outcome.error().text;
      case RequestError::Kind::Connection:
        return "connection " + outcome.error().text;
      case RequestError::Kind::TimedOut:
        return "timed out";
    }
    return "?";
  };
  const Case cases[] = {
      {"answer",
       [](PipeEngine& e, const Json& m) {
         e.say_line(Json{{"id", m["id"]}, {"result", {{"userAgent", "x"}}}}.dump());
       },
       std::nullopt, R"(result {"userAgent":"x"})"},
      {"null result",
       [](PipeEngine& e, const Json& m) { e.say_line("{\"id\":" + m["id"].dump() + ",\"result\":null}"); },
       std::nullopt, "result null"},
      {"engine error",
       [](PipeEngine& e, const Json& m) {
         e.say_line(Json{{"id", m["id"]}, {"error", {{"code", 1}, {"message", "conversation not found: c"}}}}.dump());
       },
       std::nullopt, "engine conversation not found: c"},
      {"refusal with a null result",
       [](PipeEngine& e, const Json& m) {
         // Carries both a null result and an error. The error decides, so the caller sees a
         // failure and not an empty success, unlike the row above that has the null result alone.
         e.say_line("{\"id\":" + m["id"].dump() + ",\"result\":null,\"error\":{\"message\":\"busy\"}}");
       },
       std::nullopt, "engine busy"},
      {"late answer",
       [](PipeEngine& e, const Json& m) {
         // The call gives up after 100 ms, so this answer, sent at about 300 ms, names an id that
         // nobody waits for any more.
         std::this_thread::sleep_for(300ms);
         e.say_line(Json{{"id", m["id"]}, {"result", 1}}.dump());
       },
       100ms, "timed out"},
      {"output ends", [](PipeEngine& e, const Json&) { e.end_output(); }, std::nullopt,
       "connection Morvanta connection closed"},
      {"garbage then the answer",
       [](PipeEngine& e, const Json& m) {
         // None of these lines may end the call: two blank ones, one that is not JSON, and a reply
         // whose id is the string "1" and not the number 1. Were the last one accepted, the
         // outcome would be "result 1".
         e.say("\r\n   \nnot json\n{\"id\":\"1\",\"result\":1}\n");
         e.say_line(Json{{"id", m["id"]}, {"result", 2}}.dump());
       },
       std::nullopt, "result 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler needs the engine that it is itself passed to, so it reaches it through this
    // pointer. The pointer is set before send_request, and without a request the handler has
    // nothing to run on.
    PipeEngine* self = nullptr;
    PipeEngine engine([&](const Json& m) -> std::vector<std::string> {
      // Answers from a thread of its own so that a sleeping row does not hold up the handler. The
      // message is copied because the handler's reference may not outlast its return.
      std::thread([&, m] { c.engine_side(*self, m); }).detach();
      return {};
    });
    self = &engine;
    auto outcome = engine.client->send_request("getUserAgent", std::nullopt, c.timeout);
    EXPECT_EQ(describe(outcome), c.expected);
    EXPECT_EQ(engine.client->waiting_calls(), 0u) << "no entry is left behind";
    // For the late answer the 100 ms limit and these 400 ms add up to 500 ms, which covers the 300
    // ms its detached thread sleeps while using this row's engine.
    std::this_thread::sleep_for(c.timeout ? 400ms : 10ms);  // let a late answer arrive and be dropped
  }
}

// A refused line still ends its call when the id in it is beyond doubt, so the caller gets the
// parse error at once and need not wait for its time-out. With two id members the line is dropped,
// even though both hold the same number.
TEST(ClientTest, AReplyTheReaderRefusesEndsItsCallWithTheReadersError) {
  struct Case {
    const char* name;
    std::string reply;  // "{id}" stands for the call's id
    bool ends_the_call;
  };
  const Case cases[] = {
      {"repeated key inside the result", R"({"id":{id},"result":{"title":"a","title":"b"}})", true},
      {"error without a message", R"({"id":{id},"error":{"code":-1}})", true},
      {"array form with a repeated key", R"([{id},null,{"a":1,"a":2},null,null])", true},
      {"two ids", R"({"id":{id},"result":{"a":1,"a":2},"id":{id}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipeEngine engine;
    std::optional<ReplyOutcome> outcome;
    // The 1 s limit is what ends the call in the "two ids" row; the other rows should be answered
    // well before it.
    std::thread caller([&] { outcome = engine.client->send_request("getUserAgent", std::nullopt, 1s); });
    ASSERT_TRUE(engine.wait_received(1));
    std::string reply = c.reply;
    // Replaces each placeholder, two of them in the last row. The number is always 1 because every
    // row starts a new client and makes a single call. The loop ends since "1" brings in no new
    // placeholder.
    for (auto at = reply.find("{id}"); at != std::string::npos; at = reply.find("{id}")) reply.replace(at, 4, "1");
    engine.say_line(reply);
    caller.join();
    ASSERT_FALSE(*outcome);
    if (c.ends_the_call) {
      // Parsing the same line here gives the expected text, so the test pins that the reader's
      // error is passed on unchanged without spelling out each message.
      EXPECT_EQ(outcome->error(), RequestError::connection(parse_incoming_line(reply).error()));
      EXPECT_TRUE(outcome->error().text.starts_with("JSON parse error: ")) << outcome->error().text;
    } else {
      EXPECT_EQ(outcome->error().kind, RequestError::Kind::TimedOut) << "a line naming no call for certain is skipped";
    }
    EXPECT_EQ(engine.client->waiting_calls(), 0u);
    EXPECT_FALSE(engine.client->is_closed()) << "the connection goes on";
  }
}

// Two ways to lose the connection give two texts: a call made after the end is told the process is
// closed, while a call already waiting when close() comes is told the client is closing.
TEST(ClientTest, CallsAfterTheEndAndCallsCutByCloseFailWithTheirTexts) {
  {
    PipeEngine engine;
    engine.end_output();
    // The end of the output is noticed on another thread, so the test polls until the client
    // reports it. Calling earlier could write the request, and the test expects nothing written.
    const auto deadline = Clock::now() + 2s;
    while (!engine.client->is_closed() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    auto outcome = engine.client->send_request("getUserAgent", std::nullopt);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), RequestError::connection("morvanta process is closed"));
    EXPECT_TRUE(engine.received().empty()) << "nothing is written once closed";
    EXPECT_EQ(engine.client->waiting_calls(), 0u);
  }
  {
    PipeEngine engine;  // never answers
    std::optional<ReplyOutcome> outcome;
    std::thread caller([&] { outcome = engine.client->send_request("newConversation", Json::object()); });
    // Makes sure the call is on the wire and waiting before the close. Otherwise close() could
    // come first, and the call would fail with the other text, "morvanta process is closed".
    ASSERT_TRUE(engine.wait_received(1));
    engine.client->close();
    caller.join();
    EXPECT_EQ(outcome->error(), RequestError::connection("morvanta client is closing"));
    engine.client->close();  // a second close is harmless
    EXPECT_EQ(engine.client->respond_approval(3, "denied").error(), "morvanta process is closed");
  }
}

// A close ends an engine that still runs; an engine whose output had ended died on its own.
// The answer stays readable once the client is gone, as the event relay reads it late.
TEST(ClientTest, ACloseTellsAnEngineItEndedFromOneThatHadDied) {
  for (const bool died_first : {false, true}) {
    SCOPED_TRACE(died_first ? "the output ended before the close" : "the engine still ran");
    // Declared outside the block so that it is read after the engine and its client are destroyed;
    // the shared pointer keeps the flag alive by itself.
    std::shared_ptr<const std::atomic<bool>> closed_by_program;
    {
      PipeEngine engine;
      closed_by_program = engine.client->closed_by_program();
      if (died_first) {
        engine.end_output();
        const auto deadline = Clock::now() + 2s;
        while (!engine.client->is_closed() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
        // Without this check a slow end of output would let close() find the engine still running,
        // and the flag would then come out true for the wrong reason.
        ASSERT_TRUE(engine.client->is_closed());
      }
      EXPECT_FALSE(closed_by_program->load()) << "nothing closed the engine yet";
      engine.client->close();
      engine.client->close();  // a second close changes nothing
    }
    EXPECT_EQ(closed_by_program->load(), !died_first);
  }
}

// The threads of this process whose names begin with "morvanta-".
std::size_t connection_threads() {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    // The kernel gives each thread's name in its comm file. If the thread ends between the listing
    // and the read, the open fails, the name stays empty and the thread is not counted.
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name.starts_with("morvanta-")) ++count;
  }
  return count;
}
// Whether the count of those threads comes to `n`: a thread takes its name a moment after it
// started, and leaves /proc a moment after its join returned; the count is read until it is `n`,
// within a wide margin.
bool connection_threads_come_to(std::size_t n) {
  const auto deadline = Clock::now() + 10s;
  while (connection_threads() != n && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // Counts once more instead of remembering the loop's last count, so after a time-out the result
  // still reflects the present state.
  return connection_threads() == n;
}

TEST(ClientTest, CloseEndsTheConnectionThreadsWhileTheEngineStaysSilent) {
  // The tests compare against this starting count, so threads with the same prefix that were there
  // already do not disturb the result.
  const std::size_t before = connection_threads();
  {
    PipeEngine engine;  // its output never ends
    auto client = engine.client;
    // Two stands for the one output reader and the one dispatcher; the number of parsers comes
    // from the client's own constant, so changing that constant does not break the test.
    EXPECT_TRUE(connection_threads_come_to(before + 2 + kLineParsers))
        << "the output reader, the line parsers and the dispatcher: " << connection_threads();
    const auto started = Clock::now();
    // The engine sends nothing and does not close its output, so close() cannot count on an end of
    // input to release the reader.
    client->close();
    EXPECT_LT(Clock::now() - started, 1s);
    EXPECT_TRUE(connection_threads_come_to(before)) << "closed means joined, not left running";
  }
  {
    // The last handle going away closes the client, with the same bounds.
    PipeEngine engine;
    // A weak handle observes the client without keeping it alive. It expires only if the reset
    // dropped the last owner, so it would also reveal a connection thread that holds the client
    // itself.
    std::weak_ptr<MorvantaClient> watch = engine.client;
    engine.client.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(connection_threads_come_to(before)) << connection_threads();
  }
}

// Sets three kinds of bad input side by side: an oversized event is shortened and delivered, an
// oversized reply fails just its own call, and bytes that are not UTF-8 end the whole connection.
TEST(ClientTest, InvalidUtf8EndsTheConnectionAndAnOversizedLineIsCutOrFailsItsCall) {
  PipeEngine engine;
  auto events = engine.client->subscribe_events_lossless();
  // Leaves the delta string open. The filler alone is as long as the limit, so this beginning and
  // the closing part push the line over it.
  std::string big = R"({"method":"morvanta/event/agent_message_content_delta","params":{"msg":{"delta":")";
  big.append(kMaxEngineLineBytes, 'x');
  big += "end\"}}}\n";
  engine.say(big);
  engine.say_line(
      R"({"method":"morvanta/event/after","params":{"conversationId":"c","id":"t","msg":{"type":"after"}}})");
  auto first = events.recv_until(Clock::now() + 5s);
  ASSERT_EQ(first.status, runtime::RecvStatus::Value);
  const std::string delta = first.value->msg.value("delta", "");
  // The delta starts with a Chinese notice that the content was too long and its beginning was
  // left out, and it still ends with "xxend": the tail is what is kept.
  EXPECT_TRUE(delta.starts_with("[内容过长，已省略前 ") && delta.ends_with("xxend"))
      << "the oversized line arrives cut";
  auto second = events.recv_until(Clock::now() + 5s);
  ASSERT_EQ(second.status, runtime::RecvStatus::Value);
  EXPECT_EQ(second.value->msg["type"], "after") << "the next one arrives";

  // A reply too long to keep fails its call at once; the connection goes on.
  std::optional<ReplyOutcome> outcome;
  std::thread long_reply([&] { outcome = engine.client->send_request("listConversations", std::nullopt); });
  // The reply below names id 1, so the call has to be registered before the reply is sent.
  ASSERT_TRUE(engine.wait_received(1));
  std::string reply = R"({"id":1,"result":")";
  reply.append(kMaxEngineLineBytes, 'r');
  engine.say(reply + "\"}\n");
  long_reply.join();
  // The length in the message is that of the line without its newline: `reply` lacks the closing
  // quote and brace, which are the 2 bytes added here.
  EXPECT_EQ(outcome->error(), RequestError::connection(oversized_reply_text(1, reply.size() + 2)));
  EXPECT_EQ(engine.client->waiting_calls(), 0u);

  std::thread caller([&] { outcome = engine.client->send_request("getUserAgent", std::nullopt); });
  ASSERT_TRUE(engine.wait_received(2));
  // The byte 0xff cannot occur in UTF-8. The line would have answered call 2, but the caller gets
  // the text of a closed connection instead.
  engine.say("{\"id\":2,\"result\":\"\xff\"}\n");
  caller.join();
  EXPECT_EQ(outcome->error(), RequestError::connection("Morvanta connection closed"));
  EXPECT_TRUE(engine.client->is_closed());
}

// An engine event line whose delta is its number.
std::string delta_line(int n) {
  // Returned without a line ending, because one caller alternates between "\r\n" and "\n".
  return Json{{"method", "morvanta/event/agent_message_content_delta"},
              {"params",
               {{"conversationId", "c"},
                {"id", "t"},
                {"msg", {{"type", "agent_message_content_delta"}, {"delta", std::to_string(n)}}}}}}
      .dump();
}

// Parsing is spread over several threads, yet subscribers must see the events in wire order, and
// an answer must not overtake the events sent before it. The numbered deltas make a swap, a loss
// or a repeat visible.
TEST(ClientTest, LinesKeepTheirOrderAcrossReadsAndParsersAndBadLinesBetweenThemAreSkipped) {
  PipeEngine engine;
  auto events = engine.client->subscribe_events_lossless();
  std::optional<ReplyOutcome> outcome;
  std::thread caller([&] { outcome = engine.client->send_request("getUserAgent", std::nullopt); });
  ASSERT_TRUE(engine.wait_received(1));

  // Events with every kind of line that yields no message between them, and the call's
  // answer in the middle; written in pieces of every size, so lines are cut across reads
  // and batches reach the parsers in many shapes.
  constexpr int kEvents = 3000, kAnswerAfter = 1700;
  // One entry, {"id":1}, names the waiting call but has neither result nor error, so it must not
  // be taken for the answer.
  const std::string between[] = {"this is not json {", "", "   ", R"({"id":1})", "[1,2]", R"({"jsonrpc":"2.0"})",
                                 R"({"a":1,"a":2})"};
  std::string stream;
  for (int n = 0; n < kEvents; ++n) {
    stream += delta_line(n) + (n % 7 == 0 ? "\r\n" : "\n");
    // As 11 and 7 share no factor, the insertions go through all seven entries: n = 0, 11, 22, 33
    // picks entries 0, 4, 1, 5, and so on. The blank ones test empty lines too.
    if (n % 11 == 0) stream += between[n % std::size(between)] + "\n";
    // Numbering starts at 0, so the answer goes in after event 1699, which is the 1700th.
    if (n == kAnswerAfter - 1)
      stream += R"({"id":1,"result":"after 1700 events"})"
                "\n";
  }
  std::mt19937 random(11);
  for (std::size_t at = 0; at < stream.size();) {
    // Takes 1 to 3000 bytes, but no more than are left. A piece is never empty, so the loop always
    // moves forward.
    const std::size_t piece = std::min<std::size_t>(stream.size() - at, 1 + random() % 3000);
    engine.say(stream.substr(at, piece));
    at += piece;
    if (random() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
  }

  caller.join();
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(**outcome, "after 1700 events");
  // Nothing has been received from the subscription yet, so the queue holds everything delivered
  // so far. It may hold more than 1700, since events after the answer can arrive before this line
  // runs.
  EXPECT_GE(events.queued(), static_cast<std::size_t>(kAnswerAfter))
      << "the events before the answer were handed on before it";
  for (int n = 0; n < kEvents; ++n) {
    auto got = events.recv_until(Clock::now() + 5s);
    ASSERT_EQ(got.status, runtime::RecvStatus::Value) << "event " << n;
    ASSERT_EQ(got.value->msg["delta"], std::to_string(n));
  }
  // A quiet 50 ms after the last event shows that none of the lines in between was turned into an
  // event.
  EXPECT_EQ(events.recv_until(Clock::now() + 50ms).status, runtime::RecvStatus::TimedOut);
  EXPECT_FALSE(engine.client->is_closed());
}

// The counterpart of closing a silent engine: here the threads are busy and their queues may be
// full of work, and close() must still return within its bound and leave an orderly beginning of
// the stream.
TEST(ClientTest, ClosingWhileTheEngineFloodsEndsEveryConnectionThread) {
  const std::size_t before = connection_threads();
  PipeEngine engine;
  auto events = engine.client->subscribe_events_lossless();
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    std::string lines;
    for (int n = 0; !stop; ++n) {
      lines += delta_line(n) + "\n";
      // Sends 50 events at a time, the first batch being numbers 0 to 49.
      if (n % 50 == 49) {
        engine.say(lines);  // fails at once once the client has closed its end
        lines.clear();
      }
    }
  });
  // Waits for event 0, so that the close really falls into a running flood and not before its
  // start.
  ASSERT_EQ(events.recv_until(Clock::now() + 5s).status, runtime::RecvStatus::Value);
  const auto started = Clock::now();
  engine.client->close();
  EXPECT_LT(Clock::now() - started, 2s);
  EXPECT_EQ(connection_threads(), before) << "the reader, the parsers and the dispatcher were joined";
  EXPECT_TRUE(engine.client->is_closed());
  // Set only after the close has been checked, so the flood goes on the whole time close() is at
  // work.
  stop = true;
  flood.join();
  // What arrived is the flood's beginning, whole and in order.
  int n = 1;
  // Event 0 was taken before the close, so the count goes on from 1. The queue can still be
  // drained after the client has closed.
  for (auto got = events.try_recv(); got; got = events.try_recv(), ++n) {
    ASSERT_EQ(got->msg["delta"], std::to_string(n));
  }
  EXPECT_GT(n, 1);
}

// A request from the engine is queued together with the turn running in its conversation at that
// point, or with none if no conversation can be read from it. A request that cannot be served is
// answered with an error, so that the engine does not wait for ever.
TEST(ClientTest, RequestsFromTheEngineAreQueuedWithTheirRunningTurnOrRefused) {
  PipeEngine engine;
  auto requests = engine.client->take_server_requests();
  ASSERT_TRUE(requests);
  EXPECT_FALSE(engine.client->take_server_requests()) << "only one consumer takes the queue";
  auto& lifecycle = engine.client->lifecycle();
  // The entry has to exist before task_started arrives: that event gives the pending turn its id,
  // t1, and makes it the running one.
  ASSERT_TRUE(register_pending_turn(lifecycle, "c1", std::nullopt, std::nullopt));
  engine.say_line(
      R"({"method":"morvanta/event/task_started","params":{"conversationId":"c1","id":"t1","msg":{"type":"task_started"}}})");
  engine.say_line(R"({"id":11,"method":"execCommandApproval","params":{"conversationId":"c1","command":["ls"]}})");
  // Names its conversation by sessionId alone, which is accepted: the request still gets turn t1.
  engine.say_line(R"({"id":12,"method":"requestUserInput","params":{"sessionId":"c1"}})");
  // Has a conversationId that is not a string. The valid sessionId beside it is not used instead,
  // so the request is queued without a turn.
  engine.say_line(R"({"id":13,"method":"applyPatchApproval","params":{"conversationId":5,"sessionId":"c1"}})");
  engine.say_line(R"({"id":14,"method":"applyPatchApproval"})");
  engine.say_line(R"({"id":15,"method":"fooBarApproval","params":{}})");
  const RunningTurn running{"t1", turn_entry_snapshot(lifecycle, "c1")->seq};
  const std::pair<std::uint64_t, std::optional<RunningTurn>> expected[] = {
      {11, running}, {12, running}, {13, std::nullopt}, {14, std::nullopt}};
  for (const auto& [id, turn] : expected) {
    auto got = requests->recv_until(Clock::now() + 2s);
    ASSERT_EQ(got.status, runtime::RecvStatus::Value);
    EXPECT_EQ(got.value->id, id);
    EXPECT_EQ(got.value->running_turn, turn) << id;
  }
  ASSERT_TRUE(engine.wait_received(1));
  // The refusal is the first line the client has written, so the four queued requests produced no
  // answer by themselves.
  EXPECT_EQ(engine.received()[0],
            R"({"id":15,"error":{"code":-32601,"message":"Unsupported request: fooBarApproval"}})")
      << "a request nobody serves is refused, not left unanswered";
  requests.reset();  // the consumer is gone: later requests are refused too
  engine.say_line(R"({"id":16,"method":"requestUserInput","params":{}})");
  ASSERT_TRUE(engine.wait_received(2));
  EXPECT_EQ(engine.received()[1],
            R"({"id":16,"error":{"code":-32601,"message":"No handler for request: requestUserInput"}})");
}

// By the time a subscriber receives an event, the lifecycle already reflects it. The expert
// context given at registration is attached only to events of that very turn.
TEST(ClientTest, EventsUpdateTheLifecycleFirstAndCarryTheTurnsExpertContext) {
  PipeEngine engine;
  auto events = engine.client->subscribe_events_lossless();
  auto& lifecycle = engine.client->lifecycle();
  experts::ExpertRunContext context;
  context.configuration_id = "cfg";
  context.logical_turn_id = "lt";
  ASSERT_TRUE(register_pending_turn(lifecycle, "c1", context, std::nullopt));
  const auto event = [](const char* conv, const char* turn, const char* type) {
    return Json{{"method", std::string("morvanta/event/") + type},
                {"params", {{"conversationId", conv}, {"id", turn}, {"msg", {{"type", type}}}}}}
        .dump();
  };
  engine.say_line(event("c1", "t1", "task_started"));
  engine.say_line(event("c1", "t1", "agent_message"));
  // Same conversation but another turn id, so the event is delivered without the context of t1.
  engine.say_line(event("c1", "t2", "agent_message"));
  engine.say_line(event("c2", "t9", "agent_message"));
  // Of the next three lines just one reaches the subscriber, with empty conversation and turn ids.
  // This first one cannot, as its method lacks the slash after "event".
  engine.say_line(R"({"method":"morvanta/eventx","params":{}})");
  engine.say_line(R"({"method":"morvanta/event/","params":5})");
  engine.say_line(R"({"method":"morvanta/event/none"})");
  engine.say_line(event("c1", "t1", "task_complete"));
  struct Expect {
    std::string conversation, turn;
    bool context;
    std::string lifecycle;
  };
  const Expect expected[] = {{"c1", "t1", true, "running"},  {"c1", "t1", true, "running"},
                             {"c1", "t2", false, "running"}, {"c2", "t9", false, "none"},
                             {"", "", false, "none"},        {"c1", "t1", true, "finished"}};
  for (const auto& e : expected) {
    auto got = events.recv_until(Clock::now() + 2s);
    ASSERT_EQ(got.status, runtime::RecvStatus::Value);
    EXPECT_EQ(got.value->conversation_id, e.conversation);
    EXPECT_EQ(got.value->turn_id, e.turn);
    EXPECT_EQ(got.value->expert_context.has_value(), e.context) << e.turn;
    if (e.conversation == "c1" && e.lifecycle == "finished") {
      EXPECT_FALSE(is_turn_active(lifecycle, "c1")) << "the lifecycle moved before the event was sent";
      EXPECT_EQ(*morvanta_event_json(*got.value),
                R"({"expertContext":{"configurationId":"cfg","logicalTurnId":"lt","continuation":false,"expert":null},)"
                R"("conversationId":"c1","turnId":"t1","msg":{"type":"task_complete"}})");
    }
  }
}

// Compares the written lines as text, so key order and explicit nulls count as well. It also pins
// which listener calls send nothing at all.
TEST(ClientTest, MethodsWriteTheirParamsExactly) {
  PipeEngine engine([](const Json& m) -> std::vector<std::string> {
    const std::string method = m.value("method", "");
    if (method == "newConversation")
      return {Json{{"id", m["id"]}, {"result", {{"conversationId", "c"}, {"model", "m"}}}}.dump()};
    if (method == "addConversationListener") {
      // Answers with a number where a string is needed, so that the listener call fails after its
      // request has been sent.
      if (m["params"]["conversationId"] == "bad")
        return {Json{{"id", m["id"]}, {"result", {{"subscriptionId", 5}}}}.dump()};
      return {Json{{"id", m["id"]}, {"result", {"sub-1"}}}.dump()};
    }
    return testing::answer_empty(m);
  });
  auto& client = *engine.client;
  ConversationOverrides overrides;
  overrides.cwd = "/w";
  overrides.approval_policy = "on-request";
  overrides.base_instructions = "B";
  auto created = new_conversation(client, overrides);
  // The engine did answer, but without the rollout path. The call fails while the reply is read,
  // and its request still stands first on the wire with id 1.
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "newConversation parse error: missing field `rolloutPath`");
  ASSERT_TRUE(resume_conversation(client, "/r.jsonl", std::nullopt));
  ASSERT_TRUE(list_conversations(client, std::nullopt, std::nullopt));
  ASSERT_TRUE(list_conversations(client, 200, "abc"));
  SendUserTurnParams turn{"c",
                          {{"text", {{"text", "hi"}}}, {"localImage", {{"path", "/a.png"}}}},
                          "/w",
                          "on-request",
                          Json{{"mode", "danger-full-access"}},
                          "wrenfold1.0",
                          std::nullopt,
                          "auto"};
  ASSERT_TRUE(client.call_method("sendUserTurn", send_user_turn_params_to_value(turn)));
  // This and the next answer carry the ids of the engine's own requests, 9 and 10. They use up
  // none of the client's numbers, so the next call is 6. The answers come out sorted by question,
  // q1 before q2.
  ASSERT_TRUE(client.respond_user_input(9, {{"q2", "b"}, {"q1", "a"}}));
  ASSERT_TRUE(client.respond_approval(10, "approved"));
  EXPECT_EQ(*add_conversation_listener(client, "c"), "sub-1");
  // Refused by the client itself: the expected lines hold a single listener request for "c".
  EXPECT_EQ(add_conversation_listener(client, "c").error(), "Only one listener is allowed per conversation: c");
  EXPECT_TRUE(add_conversation_listener(client, "bad").error().starts_with("addConversationListener parse error: "));
  EXPECT_EQ(add_conversation_listener(client, "bad").error(), "Only one listener is allowed per conversation: bad")
      << "an unreadable answer keeps the reservation";
  ASSERT_TRUE(remove_conversation_listener(client, "bad"));  // empty subscription: nothing sent
  // Removing a listener that was never added succeeds and writes nothing.
  ASSERT_TRUE(remove_conversation_listener(client, "nobody"));
  ASSERT_TRUE(remove_conversation_listener(client, "c"));
  // Ten lines are the client's eight calls, ids 1 to 8, and the two answers to the engine.
  ASSERT_TRUE(engine.wait_received(10));
  const std::vector<std::string> expected = {
      R"({"id":1,"method":"newConversation","params":{"approvalPolicy":"on-request","baseInstructions":"B","cwd":"/w"}})",
      R"({"id":2,"method":"resumeConversation","params":{"overrides":null,"path":"/r.jsonl"}})",
      R"({"id":3,"method":"listConversations","params":{"cursor":null,"pageSize":null}})",
      R"({"id":4,"method":"listConversations","params":{"cursor":"abc","pageSize":200}})",
      R"({"id":5,"method":"sendUserTurn","params":{"approvalPolicy":"on-request","conversationId":"c","cwd":"/w","effort":null,"items":[{"data":{"text":"hi"},"type":"text"},{"data":{"path":"/a.png"},"type":"localImage"}],"model":"wrenfold1.0","sandboxPolicy":{"mode":"danger-full-access"},"summary":"auto"}})",
      R"({"id":9,"result":{"answers":{"q1":"a","q2":"b"}}})",
      R"({"id":10,"result":{"decision":"approved"}})",
      R"({"id":6,"method":"addConversationListener","params":{"conversationId":"c","experimentalRawEvents":false}})",
      R"({"id":7,"method":"addConversationListener","params":{"conversationId":"bad","experimentalRawEvents":false}})",
      R"({"id":8,"method":"removeConversationListener","params":{"subscriptionId":"sub-1"}})",
  };
  auto got = engine.received();
  // The exact count catches any extra line from the refused or empty listener calls, and it must
  // hold before the loop indexes both lists.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]);
}

// Writing to a pipe without a reader raises SIGPIPE, which by default kills the process. The test
// passes only if the signal is ignored and the write returns its error, whose text then reaches
// the caller.
TEST(ClientTest, AWriteToADeadEngineFailsAndTheProgramLives) {
  PipeEngine engine;
  // With the output still open the client does not count as closed, so both calls get as far as
  // the write instead of failing early with "morvanta process is closed".
  engine.close_engine_input();  // the engine is gone; its output is still open
  EXPECT_EQ(engine.client->respond_approval(1, "denied").error(),
            "Failed to write response to morvanta stdin: Broken pipe");
  auto outcome = engine.client->send_request("getUserAgent", std::nullopt);
  EXPECT_EQ(outcome.error(), RequestError::connection("Failed to write to morvanta stdin: Broken pipe"));
  // The call was given no time-out, so the failed write itself has to end it and leave no entry
  // waiting.
  EXPECT_EQ(engine.client->waiting_calls(), 0u);
}

}  // namespace
}  // namespace velquor::morvanta
