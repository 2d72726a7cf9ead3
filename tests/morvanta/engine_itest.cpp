// The engine connection against the real stand-in engine as a child process: version
// check, environment, calls and answers under concurrency, engine requests, events and
// their subscribers, interrupt_and_wait, faults and closing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <thread>

#include "morvanta/ignore_sigpipe.hpp"
#include "morvanta/engine_harness.hpp"
#include "morvanta_binary/morvanta_binary.hpp"
#include "utils/json/strict_reader.hpp"

namespace velquor::morvanta {
namespace {

using namespace std::chrono_literals;
using velquor::testing::ScopedEnv;
using velquor::testing::TempDir;

// Drives MorvantaClient against a child process whose behaviour each test chooses, then compares
// the outcome. Environment variables shape the version run and the trace, a JSON scenario given to
// start() shapes the answers to single methods, and bracketed words in the text, such as
// [[crash]], shape one turn. The usual path is start(), open_conversation() and run_turn(), which
// hands back the turn's events and its terminal type; tests of the steps before a session exists
// call spawn() directly. Subscriptions are taken before the turn they observe, and helper threads
// are joined before the client goes away.
class EngineTest : public testing::EngineFixture {};

// Spawn is made to fail in every case: the key provider returns nothing, so even a good version
// ends in an error. Which error comes back shows how far the start-up got.
TEST_F(EngineTest, VersionCheckOutcomes) {
  // One row holds the environment values for one spawn. Numbers are kept as text because they are
  // handed on as environment variables.
  struct Case {
    const char* name;
    const char* text;
    const char* exit_code;
    const char* stderr_text;
    const char* sleep_ms;
    std::string expected;  // "" = started; otherwise the error text after the path part
  };
  // Surrounding blanks, line ends and a leading program name are dropped, and the rest must equal
  // 0.8.12 exactly. So "0.8.12-beta" and "nightly" are read as versions and mismatch, while
  // "v0.8.12" is not recognized at all. For a failing exit, trimmed stderr text is appended after
  // a colon: "  bad flag\n" becomes ": bad flag", and silence adds nothing.
  const Case cases[] = {
      {"prefixed", "morvanta 0.8.12\r\n", nullptr, nullptr, nullptr, ""},
      {"cli prefix and blanks", "morvanta-cli    0.8.12   ", nullptr, nullptr, nullptr, ""},
      {"bare", "0.8.12\n", nullptr, nullptr, nullptr, ""},
      {"letter v", "v0.8.12", nullptr, nullptr, nullptr, "unrecognized version output"},
      {"empty", "", nullptr, nullptr, nullptr, "unrecognized version output"},
      {"name alone", "morvanta   ", nullptr, nullptr, nullptr, "unrecognized version output"},
      {"suffix", "0.8.12-beta", nullptr, nullptr, nullptr, "mismatch:0.8.12-beta"},
      {"word", "morvanta nightly", nullptr, nullptr, nullptr, "mismatch:nightly"},
      {"silent exit 3", "", "3", nullptr, nullptr, "`--version` exited with status exit code: 3"},
      {"exit with a reason", "", "2", "  bad flag\n", nullptr, "`--version` exited with status exit code: 2: bad flag"},
      {"no answer within 10 s", "", nullptr, nullptr, "11000", "`--version` timed out after 10s"},
  };
  const auto engine = *morvanta_binary::locate_engine_binary();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These guards must be in place before spawn runs, since the version run is part of it, and
    // they last until the end of this loop pass so that one case does not leak into the next.
    ScopedEnv text("MORVANTA_STANDIN_VERSION_TEXT", c.text);
    ScopedEnv exit_code("MORVANTA_STANDIN_VERSION_EXIT", c.exit_code);
    ScopedEnv err("MORVANTA_STANDIN_VERSION_STDERR", c.stderr_text);
    ScopedEnv sleep("MORVANTA_STANDIN_VERSION_SLEEP_MS", c.sleep_ms);
    const auto started_at = Clock::now();
    bool key_asked = false;
    SpawnOptions options;
    // Records the call and gives no key. The flag must match the outcome of the check: a rejected
    // binary must not cause a key to be requested.
    options.access_key = [&]() -> std::optional<std::string> {
      key_asked = true;
      return std::nullopt;
    };
    auto client = MorvantaClient::spawn({}, options);
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(key_asked, c.expected.empty()) << "the key is asked for only after the check passed";
    if (c.expected.empty()) {
      EXPECT_EQ(client.error(), "会话已过期，请重新登录") << "the check passed; only the key is missing";
    } else if (c.expected.starts_with("mismatch:")) {
      // "mismatch:" is nine characters, so substr(9) leaves the version: "mismatch:nightly" gives
      // "got vnightly".
      EXPECT_EQ(client.error(),
                "Bundled morvanta version mismatch: got v" + c.expected.substr(9) + ", expected v0.8.12");
    } else {
      EXPECT_EQ(client.error(), "Failed to verify bundled morvanta binary at " + engine.string() + ": " + c.expected);
    }
    if (c.sleep_ms) {
      EXPECT_LT(Clock::now() - started_at, 12s) << "the hung version run is cut off";
    }
  }
}

// First an empty directory, then one with two candidates: a directory under the name with the
// triple, which cannot be executed, and a working copy under the plain name. A spawn failure in
// the second step proves that the triple name was chosen and that the plain one was not used as a
// fallback.
TEST_F(EngineTest, LocatingTheEngine) {
  TempDir empty;
  SpawnOptions options;
  options.engine_dir = empty.path();
  EXPECT_EQ(MorvantaClient::spawn({}, options).error(),
            "Bundled morvanta binary not found at morvanta-x86_64-unknown-linux-gnu. Run `pnpm run setup` for "
            "development or rebuild the app bundle.");
  std::filesystem::create_directory(empty.path() / "morvanta-x86_64-unknown-linux-gnu");
  std::filesystem::copy_file(*morvanta_binary::locate_engine_binary(), empty.path() / "morvanta");
  auto failed = MorvantaClient::spawn({}, options);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().find(": spawn failed: ") != std::string::npos)
      << "the name with the triple comes first: " << failed.error();
}

// Starts two engines in turn that append to the same trace file, then reads back what each one
// saw. The first gets its key from the provider, the second from an entry in the environment list.
TEST_F(EngineTest, TheEngineGetsItsEnvironmentAndTheGivenKey) {
  const auto trace = dir_.path() / "trace.jsonl";
  ScopedEnv trace_env("MORVANTA_STANDIN_TRACE", trace.c_str());
  ScopedEnv scenario("MORVANTA_STANDIN_SCENARIO", nullptr);
  const std::vector<std::pair<std::string, std::string>> env = {
      {"WRENFOLD", "1"}, {"MORVANTA_HOME", home().string()}, {"PATH", "/usr/bin:/bin"}};
  SpawnOptions options;
  options.access_key = testing::key_provider(std::string("given-key"));

  auto client = MorvantaClient::spawn(env, options);
  // GoogleTest evaluates the streamed text only when the assertion fails, so error() is read only
  // when there is no client.
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE((*client)->call_method("initialize", initialize_params()));
  (*client)->close();
  auto overridden = env;
  // The provider still offers "given-key" here. Only the extra entry differs from the first spawn,
  // so a changed fingerprint can come from nothing else.
  overridden.emplace_back("MORVANTA_SDK_ACCESS_KEY", "from-env");
  client = MorvantaClient::spawn(overridden, options);
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE((*client)->call_method("initialize", initialize_params()));
  (*client)->close();

  std::ifstream in(trace);
  std::vector<Json> environments;
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions turned off, a line that does not parse yields a discarded value. It is not
    // an object, so the next line passes over it.
    auto value = Json::parse(line, nullptr, false);
    if (value.is_object() && value.contains("environment")) environments.push_back(value["environment"]);
  }
  // Exactly one record per spawn is required; the indexes below rely on it, with 0 for the first
  // engine and 1 for the second.
  ASSERT_EQ(environments.size(), 2u);
  EXPECT_EQ(environments[0]["keyFingerprint"], testing::fingerprint("given-key"));
  EXPECT_EQ(environments[0]["WRENFOLD"], "1");
  EXPECT_EQ(environments[0]["MORVANTA_HOME"], home().string());
  EXPECT_EQ(environments[0]["PATH"], "/usr/bin:/bin");
  EXPECT_EQ(environments[1]["keyFingerprint"], testing::fingerprint("from-env")) << "a later setting wins";

  // A provider that returns no key and a default-constructed provider must end in the same
  // message.
  for (const AccessKeyProvider& provider : {testing::key_provider(std::nullopt), AccessKeyProvider()}) {
    options.access_key = provider;
    EXPECT_EQ(MorvantaClient::spawn(env, options).error(), "会话已过期，请重新登录");
  }
}

// Half of the 48 threads ask for the user agent and half open conversations, all over one client.
// A swapped answer shows up as an unreadable response or as a rollout file with another
// conversation's id.
TEST_F(EngineTest, ConcurrentCallsAreMatchedById) {
  auto client = start();
  ASSERT_TRUE(client);
  constexpr int kThreads = 48;
  // The threads only count failures; the total is checked once, after all of them have been
  // joined.
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      if (i % 2) {
        auto agent = client->send_request("getUserAgent", std::nullopt, 5000ms);
        if (!agent || !read_get_user_agent_response(*agent)) ++bad;
        return;
      }
      ConversationOverrides overrides;
      overrides.cwd = work().string();
      auto created = new_conversation(*client, overrides);
      if (!created) {
        ++bad;
        return;
      }
      // The answer belongs to this call: its rollout file names the same conversation.
      std::ifstream in(created->rollout_path);
      std::string first;
      std::getline(in, first);
      auto meta = Json::parse(first, nullptr, false);
      if (meta["payload"]["id"] != created->conversation_id) ++bad;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(EngineTest, EngineRequestsCarryTheirRunningTurn) {
  auto client = start();
  ASSERT_TRUE(client);
  auto conversation = open_conversation(*client);
  std::optional<ServerRequest> seen;
  std::optional<RunningTurn> running_then;
  // The handler runs while the engine waits for its approval, so the lifecycle is read at the
  // moment the turn is still going. Answering lets the turn continue to exec_command_end.
  auto turn = run_turn(*client, conversation, "please [[approve-exec]]", 20s, [&](const ServerRequest& request) {
    seen = request;
    running_then = running_turn_of(client->lifecycle(), conversation.id);
    ASSERT_TRUE(client->respond_approval(request.id, "approved"));
  });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->method, "execCommandApproval");
  EXPECT_EQ(seen->params["risk"]["risk_level"], "high");
  // Checked first because two empty values would also compare equal on the next line.
  ASSERT_TRUE(seen->running_turn);
  EXPECT_EQ(seen->running_turn, running_then);
  EXPECT_EQ(turn.terminal, "task_complete");
  EXPECT_TRUE(turn.find("exec_command_end")) << turn.types();
}

// Compares three prompt readers event by event with what run_turn collected, then lets an idle
// receiver fall behind and checks both the reported loss and the place where it resumes.
TEST_F(EngineTest, EveryReceiverGetsEveryEventInOrderAndALaggingOneIsTold) {
  auto client = start();
  ASSERT_TRUE(client);
  auto conversation = open_conversation(*client);
  // Three readers during a turn shorter than the broadcast's capacity: none can lag.
  std::vector<std::vector<Json>> seen(3);
  std::vector<std::thread> readers;
  for (auto& out : seen) {
    // The subscription is made in the capture, on the test's own thread, so it exists before the
    // turn starts however late the reader thread gets going.
    readers.emplace_back([&out, receiver = client->subscribe_events()]() mutable {
      for (;;) {
        auto r = receiver.recv_until(Clock::now() + 10s);
        if (r.status != runtime::BroadcastStatus::Value) {
          // A lag, a closed channel or a timeout leaves this marker, which matches no event and so
          // fails the comparison below.
          out.push_back("failure");
          return;
        }
        out.push_back(r.value->msg);
        if (r.value->msg.value("type", "") == "task_complete") return;
      }
    });
  }
  auto sleeper = client->subscribe_events();  // never reads during the turns
  auto turn = run_turn(*client, conversation, "[[flood 200]]");
  for (auto& t : readers) t.join();
  ASSERT_EQ(turn.terminal, "task_complete");
  for (const auto& out : seen) {
    ASSERT_EQ(out.size(), turn.events.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], turn.events[i].msg) << "event " << i;
  }
  auto second = run_turn(*client, conversation, "[[flood 1000]]");
  ASSERT_EQ(second.terminal, "task_complete");
  // The idle receiver subscribed before the first turn, so everything from both turns counts
  // towards what it missed.
  const std::size_t total = turn.events.size() + second.events.size();
  auto first = sleeper.recv();
  ASSERT_EQ(first.status, runtime::BroadcastStatus::Lagged);
  // The broadcast holds the newest kEventCapacity events, so everything before them is lost to
  // this receiver.
  EXPECT_EQ(first.missed, total - kEventCapacity);
  auto next = sleeper.recv();
  // The oldest held event has index total - kEventCapacity over both turns. Taking off the first
  // turn's events leaves second.events.size() - kEventCapacity. The subtraction is unsigned, so
  // the second turn alone must have at least kEventCapacity events; the flood of 1000 is there for
  // that.
  EXPECT_EQ(next.value->msg, second.events[second.events.size() - kEventCapacity].msg)
      << "goes on with the oldest event held";
}

// Nobody reads the subscription until the turn is over, so the whole flood has to sit in its
// queue.
TEST_F(EngineTest, ALosslessSubscriptionKeepsAFloodWhole) {
  auto client = start();
  ASSERT_TRUE(client);
  auto conversation = open_conversation(*client);
  auto lossless = client->subscribe_events_lossless();
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  constexpr int kFlood = 50000;
  // This test sends the turn without run_turn, so it registers the turn itself. That comes before
  // the request, because the loop below takes an inactive turn for a finished one.
  ASSERT_TRUE(register_pending_turn(client->lifecycle(), conversation.id, std::nullopt, std::nullopt));
  ASSERT_TRUE(client->send_request("sendUserTurn",
                                   send_user_turn_params_to_value(turn_params(conversation, "[[flood 50000]]"))));
  const auto deadline = Clock::now() + 60s;
  while (is_turn_active(client->lifecycle(), conversation.id) && Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(is_turn_active(client->lifecycle(), conversation.id));
  const std::size_t queued = lossless.queued();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // At least, not exactly: the queue also holds the turn's other events besides the 50000 deltas.
  EXPECT_GE(queued, static_cast<std::size_t>(kFlood));
  // Printed for information, not checked. On Linux ru_maxrss is the peak resident size in KiB, so
  // the difference shows growth of the peak and cannot be negative.
  std::cout << "[flood] queued-events=" << queued << " peak-rss-growth-kib=" << (after.ru_maxrss - before.ru_maxrss)
            << "\n";
  int deltas = 0;
  while (auto event = lossless.try_recv()) {
    if (event->msg.value("type", "") == "agent_message_content_delta") {
      // Each delta carries its own index and a blank: "0 ", "1 ", "2 ". A lost, repeated or
      // reordered one breaks the match at that point.
      EXPECT_EQ(event->msg["delta"], std::to_string(deltas) + " ");
      ++deltas;
    }
  }
  EXPECT_EQ(deltas, kFlood);
}

TEST_F(EngineTest, InterruptAndWaitStopsARunningTurnAndTheNextTurnRuns) {
  auto client = start();
  ASSERT_TRUE(client);
  auto conversation = open_conversation(*client);
  // run_turn blocks this thread until the turn ends, so the interrupt has to come from another
  // one. The 500 ms pause gives the turn time to start.
  std::thread stopper([&] {
    std::this_thread::sleep_for(500ms);
    const auto started = Clock::now();
    auto stopped = interrupt_and_wait(*client, conversation.id);
    EXPECT_TRUE(stopped) << stopped.error();
    EXPECT_LT(Clock::now() - started, 5s);
  });
  auto turn = run_turn(*client, conversation, "[[slow 10]]");
  stopper.join();
  EXPECT_EQ(turn.terminal, "turn_aborted");
  EXPECT_FALSE(is_turn_active(client->lifecycle(), conversation.id));
  EXPECT_TRUE(interrupt_and_wait(*client, conversation.id)) << "the finished turn is confirmed from the file";
  auto next = run_turn(*client, conversation, "hello again");
  EXPECT_EQ(next.terminal, "task_complete");
  // Also succeeds after a turn that completed normally, with nothing left to stop.
  EXPECT_TRUE(interrupt_and_wait(*client, conversation.id));
}

// Each block starts an engine of its own, because several of the faults end the connection for
// good.
TEST_F(EngineTest, FaultsOfTheEngine) {
  // Garbage and oversized lines are skipped; later lines still arrive.
  {
    auto client = start();
    ASSERT_TRUE(client);
    auto conversation = open_conversation(*client);
    EXPECT_EQ(run_turn(*client, conversation, "[[garbage]]").terminal, "task_complete");
    EXPECT_EQ(run_turn(*client, conversation, "[[bigline 40]]").terminal, "task_complete");
    EXPECT_TRUE(client->send_request("getUserAgent", std::nullopt, 2000ms));
  }
  // The engine crashes while a call waits: the call fails with the connection text and
  // writing to the dead engine fails without harming the program.
  {
    // The engine never answers listConversations, so that call is still waiting when the crash
    // comes.
    auto client = start(Json{{"methods", {{"listConversations", {{"no_reply", true}}}}}});
    ASSERT_TRUE(client);
    auto conversation = open_conversation(*client);
    std::optional<std::expected<Json, std::string>> listed;
    std::thread caller([&] { listed = list_conversations(*client, 10, std::nullopt); });
    // Waits until the call is registered. A crash before that would test a call on a closed
    // connection, which gives a different text.
    const auto sent_by = Clock::now() + 10s;
    while (client->waiting_calls() == 0 && Clock::now() < sent_by) std::this_thread::sleep_for(1ms);
    run_turn(*client, conversation, "[[crash]]", 2s);
    caller.join();
    EXPECT_EQ(listed->error(), "Morvanta connection closed");
    EXPECT_EQ(client->respond_approval(1, "denied").error(), "morvanta process is closed");
  }
  // Invalid UTF-8 ends the connection.
  {
    auto client = start();
    ASSERT_TRUE(client);
    auto conversation = open_conversation(*client);
    run_turn(*client, conversation, "[[bad-utf8]]", 2s);
    EXPECT_TRUE(client->is_closed());
    EXPECT_EQ(client->call_method("getUserAgent", std::nullopt).error(), "morvanta process is closed");
  }
  // An engine killed from outside: the next write fails with an error, the program lives.
  {
    auto client = start();
    ASSERT_TRUE(client);
    ::kill(client->engine_process()->pid(), SIGKILL);
    ASSERT_TRUE(client->engine_process()->wait_for(5s));
    auto answer = client->respond_approval(1, "denied");
    ASSERT_FALSE(answer);
    // Two outcomes are right, depending on whether the client has already noticed the end of the
    // engine or the write finds out first. The second relies on SIGPIPE being ignored, so that the
    // write returns EPIPE instead of ending the test program.
    EXPECT_TRUE(answer.error() == "morvanta process is closed" ||
                answer.error() == "Failed to write response to morvanta stdin: Broken pipe")
        << answer.error();
  }
}

TEST_F(EngineTest, MendedFaultsNullResultsAndUnservedRequests) {
  auto client = start(Json{{"methods", {{"getUserAgent", {{"result", nullptr}}}}}});
  ASSERT_TRUE(client);
  auto answer = client->send_request("getUserAgent", std::nullopt, 2000ms);
  ASSERT_TRUE(answer) << "a null result completes its call";
  EXPECT_TRUE(answer->is_null());
  auto conversation = open_conversation(*client);
  // No request handler is passed, so the client itself must refuse the engine's request. The
  // engine repeats the refusal in its message, which shows that the answer reached it.
  auto turn = run_turn(*client, conversation, "[[unknown-request]]");
  ASSERT_EQ(turn.terminal, "task_complete");
  const auto* message = turn.find("agent_message");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->msg["message"],
            "The unknown request was answered with error: Unsupported request: fooBarApproval");
}

TEST_F(EngineTest, AReplyTooLongToKeepFailsItsCallAndTheConnectionGoesOn) {
  auto client = start(Json{{"methods", {{"listConversations", {{"result_mib", 33}}}}}});
  ASSERT_TRUE(client);
  std::optional<ReplyOutcome> listed;
  // This call has no deadline, so only an outcome set by the client can release it.
  std::thread caller([&] { listed = client->send_request("listConversations", Json{{"pageSize", 1}}); });
  const auto deadline = Clock::now() + 30s;
  while (!listed && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  if (!listed) client->close();  // never leave the caller waiting for ever
  caller.join();
  ASSERT_FALSE(*listed);
  // The kind is Connection although the connection survives; the call at the end of the test
  // proves that it does.
  EXPECT_EQ(listed->error().kind, RequestError::Kind::Connection);
  EXPECT_TRUE(listed->error().text.starts_with("The reply to morvanta request ")) << listed->error().text;
  EXPECT_EQ(client->waiting_calls(), 0u);
  EXPECT_TRUE(client->send_request("getUserAgent", std::nullopt, 5000ms)) << "later calls are answered";
}

TEST_F(EngineTest, HealthProbeTimesOutAndItsLateAnswerIsDropped) {
  auto client = start(Json{{"methods", {{"getUserAgent", {{"delay_ms", 5000}}}}}});
  ASSERT_TRUE(client);
  const auto started = Clock::now();
  auto probe = client->send_request("getUserAgent", std::nullopt, 2000ms);
  // The deadline is 2000 ms and the answer comes after 5000 ms. A bound of 4000 ms on the elapsed
  // time tells the two apart.
  EXPECT_EQ(probe.error(), RequestError::timed_out());
  EXPECT_LT(Clock::now() - started, 4000ms) << "cut off at the deadline, not at the answer";
  EXPECT_EQ(client->waiting_calls(), 0u);
  // 2000 ms of waiting plus 3200 ms of sleep passes the 5000 ms delay, so the old answer has come
  // in before the next call, which must not receive it.
  std::this_thread::sleep_for(3200ms);  // the late answer arrives and is dropped
  EXPECT_TRUE(client->call_method("initialize", initialize_params()));
}

TEST_F(EngineTest, ClosingNeverHangs) {
  auto client = start();
  ASSERT_TRUE(client);
  auto conversation = open_conversation(*client);
  run_turn(*client, conversation, "[[hang]]", 1s);
  // The hung engine reads nothing more: big writes fill the pipe and block.
  std::atomic<int> failed{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < 3; ++i) {
    writers.emplace_back([&] {
      // One MiB is far more than a Linux pipe holds by default, so these writes cannot finish
      // while the engine reads nothing.
      if (!client->call_method("newConversation", Json{{"pad", std::string(1 << 20, 'p')}})) ++failed;
    });
  }
  std::this_thread::sleep_for(300ms);
  const auto started = Clock::now();
  // The two durations add up to 3 s, which leaves a second of slack in the bound below. The joins
  // are inside the measured time: closing must also release the blocked writers.
  client->close(CloseOptions{1000ms, 2000ms});
  for (auto& w : writers) w.join();
  EXPECT_LT(Clock::now() - started, 4s);
  EXPECT_EQ(failed.load(), 3);
  EXPECT_TRUE(client->engine_process()->has_exited());
  client->close();  // again, on an engine that has exited: returns at once
}

}  // namespace
}  // namespace velquor::morvanta
