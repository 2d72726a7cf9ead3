/*
 * Runs page commands against a live engine process and reads back what they leave behind. SetUp
 * points HOME into a temporary folder and stores a login; start() then marks the Skills as
 * prepared and launches the engine. call() sends a command through the router and waits for its
 * reply, and start(), new_session() and send() are built on it. Results are read from two places:
 * the window events recorded by the app and the engine's wire trace in a file. Trace path and
 * scenario travel in environment variables, so scenario() and next_trace() must come before the
 * start() they are meant for.
 */
#pragma once
// Drives the session commands through the router, as the page calls them, against the
// stand-in engine started by morvanta_start itself.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/auth/auth_token_data.hpp"
#include "commands/morvanta/state.hpp"
#include "morvanta/client.hpp"
#include "platform/secrets/secrets.hpp"
#include "router.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"
#include "utils/json/strict_reader.hpp"

namespace velquor::commands::morvanta::testing {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// A failed call leaves value null and error set. Besides the command's own errors there are two
// from the harness: "not routed" and "no answer in time".
struct Outcome {
  bool ok = false;
  Json value;
  std::string error;
};

inline std::vector<Json> read_jsonl(const fs::path& path) {
  std::ifstream in(path);
  std::vector<Json> values;
  // Each call reads the file from its start. A line that does not parse is skipped, such as one
  // the engine has only half written, and a later poll finds it whole. A missing file gives an
  // empty list.
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    auto value = json::parse_strict(line);
    if (value) values.push_back(std::move(*value));
  }
  return values;
}

class SessionsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this, writing to the pipe of an engine that has already gone would end the whole
    // test process.
    std::signal(SIGPIPE, SIG_IGN);
    home_env_ = std::make_unique<velquor::testing::ScopedEnv>("HOME", (dir_ / "home").c_str());
    fs::create_directories(dir_ / "home");
    trace_env_ = std::make_unique<velquor::testing::ScopedEnv>("MORVANTA_STANDIN_TRACE", trace_path().c_str());
    scenario_env_ = std::make_unique<velquor::testing::ScopedEnv>("MORVANTA_STANDIN_SCENARIO", nullptr);
    commands::auth::AuthTokenData login;
    login.access_token = "access";
    login.refresh_token = "refresh";
    login.expires_at = 4102444800;
    login.sdk_access_key = "test-key";
    // A fatal failure in SetUp keeps the test body from running, so no test starts without a
    // login.
    ASSERT_TRUE(platform::secrets::write_secret(commands::auth::secret_service_name(), commands::auth::kAuthTokenKey,
                                                *commands::auth::write_auth_token_data(login)));
  }

  void TearDown() override {
    // The result is ignored, since a test may have stopped the engine itself.
    call("morvanta_stop");
    // One deadline for both waits: if the relays take 5 of the 15 seconds, the title jobs have 10
    // left.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    EXPECT_TRUE(state().relays.join_for(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())))
        << "the relays end with their engine";
    EXPECT_TRUE(state().title_tasks.join_for(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())))
        << "the title jobs end with their engine";
  }

  MorvantaState& state() { return *app_.states().morvanta; }
  // It is trace-0.jsonl at first. received() and responses() read the current file alone, so
  // requests to earlier engines drop out after next_trace().
  fs::path trace_path() const { return dir_ / ("trace-" + std::to_string(trace_generation_) + ".jsonl"); }
  // Later engines write their wire trace to a fresh file.
  void next_trace() {
    ++trace_generation_;
    trace_env_.reset();  // restores the old value first; the new one is set after it
    trace_env_ = std::make_unique<velquor::testing::ScopedEnv>("MORVANTA_STANDIN_TRACE", trace_path().c_str());
  }
  // The requests the engine received, by method.
  std::vector<Json> received(const std::string& method) {
    std::vector<Json> found;
    for (auto& line : read_jsonl(trace_path())) {
      if (line.is_object() && line.value("method", "") == method) found.push_back(line);
    }
    return found;
  }
  // The answers the engine received to its own requests.
  std::vector<Json> responses() {
    std::vector<Json> found;
    for (auto& line : read_jsonl(trace_path())) {
      // Answers carry an id and a result but no method, which tells them from requests and
      // notifications. An answer that is an error is not counted.
      if (line.is_object() && line.contains("id") && !line.contains("method") && line.contains("result")) {
        found.push_back(line);
      }
    }
    return found;
  }

  void scenario(const Json& value) {
    // Each scenario gets a new file, starting at scenario-1.json, so the file named to an earlier
    // engine is not overwritten.
    const auto path = dir_ / ("scenario-" + std::to_string(++scenarios_) + ".json");
    std::ofstream(path) << value.dump();
    scenario_env_.reset();
    scenario_env_ = std::make_unique<velquor::testing::ScopedEnv>("MORVANTA_STANDIN_SCENARIO", path.c_str());
  }

  // An empty list counts as prepared; nullopt is what stands for not prepared.
  void prepare_skills() { *app_.states().skills->lock() = std::vector<experts::Expert>{}; }

  // Routes one page call and waits for its answer.
  Outcome call(const std::string& name, Json args = Json::object(), std::chrono::milliseconds limit = 30s) {
    auto sink = std::make_shared<velquor::testing::RecordingSink>();
    Invocation inv{name, std::move(args), "main", &app_, ReplyChannel(sink)};
    if (!router::invoke_handler(inv)) return {false, nullptr, "not routed"};
    auto answer = sink->wait(limit);
    if (!answer) return {false, nullptr, "no answer in time"};
    if (!answer->ok) return {false, nullptr, answer->error};
    return {true, answer->json(), {}};
  }
  // The same, on a thread of its own; the outcome is read with get().
  std::shared_future<Outcome> call_async(const std::string& name, Json args = Json::object()) {
    // The name and arguments are copied, as the caller's may be gone before the thread runs. The
    // last copy of the future waits for the thread when it is destroyed.
    return std::async(std::launch::async, [this, name, args] { return call(name, args, 60s); }).share();
  }

  void start() {
    prepare_skills();
    auto started = call("morvanta_start");
    ASSERT_TRUE(started.ok) << started.error;
  }

  struct Session {
    std::string id;
    std::string rollout;
    std::string directory;
  };
  Session new_session(const std::optional<std::string>& directory = std::nullopt) {
    Json args = Json::object();
    if (directory) args["directory"] = *directory;
    auto created = call("morvanta_new_session", args);
    EXPECT_TRUE(created.ok) << created.error;
    // Indexing the null value of a failed call would give no strings, so empty fields are returned
    // and the test can check the id.
    if (!created.ok) return {};
    return {created.value["conversationId"], created.value.value("rolloutPath", ""), created.value["directory"]};
  }

  Outcome send(const std::string& session, const std::string& text, Json extra = Json::object(),
               std::chrono::milliseconds limit = 30s) {
    Json args{{"sessionId", session}, {"parts", Json::array({{{"type", "text"}, {"text", text}}})}};
    // Members of extra are set last and so replace a member of the same name.
    for (auto& [key, value] : extra.items()) args[key] = value;
    return call("morvanta_send_message", args, limit);
  }

  // The window events so far, by name.
  std::vector<Json> events(const std::string& name) {
    std::vector<Json> found;
    for (auto& [event, payload] : app_.events()) {
      if (event == name) found.push_back(payload);
    }
    return found;
  }
  // Waits until `done` holds for the window events.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    // Looks once more after the deadline, so a change during the last 10 ms sleep is not missed.
    return done();
  }
  // The msg types relayed for a conversation, in order.
  std::vector<std::string> event_types(const std::string& session) {
    std::vector<std::string> types;
    for (auto& event : events("morvanta-event")) {
      if (event.value("conversationId", "") == session) types.push_back(event["msg"].value("type", ""));
    }
    return types;
  }
  // Looks for the terminal event anywhere in the session so far. In a second turn the end of the
  // first one satisfies it at once, so such tests have to count instead.
  bool turn_ended(const std::string& session, const char* terminal = "task_complete",
                  std::chrono::milliseconds limit = 20s) {
    return wait_for(
        [&] {
          auto types = event_types(session);
          return std::count(types.begin(), types.end(), terminal) > 0;
        },
        limit);
  }
  std::vector<Json> approvals() { return events("morvanta-approval"); }
  // A message sent after a long turn (its send reads that turn's end in the history, after
  // its long lines) is answered.
  void next_message_is_answered(const std::string& session, const std::string& text) {
    auto next = send(session, text, Json::object(), 180s);
    ASSERT_TRUE(next.ok) << next.error;
    // Events of all conversations are searched, so the text must not have been sent before in the
    // same test.
    ASSERT_TRUE(wait_for([&] {
      for (auto& event : events("morvanta-event")) {
        if (event["msg"].value("message", "") == "Echo: " + text) return true;
      }
      return false;
    }));
  }

  // dir_ comes first because app_ is built from its path. Members are destroyed in reverse order,
  // so the variables are restored before app_ and dir_ go.
  velquor::testing::TempDir dir_;
  velquor::testing::FakeApp app_{velquor::testing::make_states(dir_.path())};
  std::unique_ptr<velquor::testing::ScopedEnv> home_env_, trace_env_, scenario_env_;
  int scenarios_ = 0;
  int trace_generation_ = 0;
};

}  // namespace velquor::commands::morvanta::testing
