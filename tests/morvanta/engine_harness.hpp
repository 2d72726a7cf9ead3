#pragma once
// Starts the stand-in engine as the program does and drives turns on it, for the
// integration tests of the engine connection and of the stand-in itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morvanta/client.hpp"
#include "morvanta/methods.hpp"
#include "morvanta/rollout.hpp"
#include "support/temp_dir.hpp"

namespace velquor::morvanta::testing {

using namespace std::chrono_literals;

// An access key provider that hands out `key` (none: no key is available).
inline AccessKeyProvider key_provider(std::optional<std::string> key) {
  return [key] { return key; };
}

// FNV-1a 64, as the stand-in reports the key it was given.
inline std::string fingerprint(const std::string& text) {
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
  return out;
}

struct TurnResult {
  std::vector<MorvantaEvent> events;
  std::string terminal;  // type of the last event, or "" when none came
  std::string types() const {
    std::string out;
    for (const auto& e : events) {
      const std::string type = e.msg.value("type", "?");
      if (type == "agent_message_content_delta" || type == "agent_reasoning_delta" ||
          type == "exec_command_output_delta") {
        if (out.ends_with(type + "*")) continue;
        if (!out.empty()) out += ",";
        out += type + "*";
        continue;
      }
      if (!out.empty()) out += ",";
      out += type;
    }
    return out;
  }
  const MorvantaEvent* find(const std::string& type) const {
    for (const auto& e : events) {
      if (e.msg.value("type", "") == type) return &e;
    }
    return nullptr;
  }
};

class EngineFixture : public ::testing::Test {
 protected:
  // Starts the stand-in with the scenario (a JSON object, or none).
  std::shared_ptr<MorvantaClient> start(const std::optional<Json>& scenario = std::nullopt,
                                        std::vector<std::pair<std::string, std::string>> env = {}) {
    scenario_env_.reset();
    if (scenario) {
      const auto path = dir_.path() / ("scenario-" + std::to_string(++scenarios_) + ".json");
      std::ofstream(path) << scenario->dump();
      scenario_env_ = std::make_unique<velquor::testing::ScopedEnv>("MORVANTA_STANDIN_SCENARIO", path.c_str());
    } else {
      scenario_env_ = std::make_unique<velquor::testing::ScopedEnv>("MORVANTA_STANDIN_SCENARIO", nullptr);
    }
    env.emplace_back("WRENFOLD", "1");
    env.emplace_back("MORVANTA_HOME", home().string());
    SpawnOptions options;
    options.access_key = key_provider(std::string("test-key"));
    auto client = MorvantaClient::spawn(env, options);
    if (!client) ADD_FAILURE() << client.error();
    if (client) clients_.push_back(*client);
    return client ? *client : nullptr;
  }

  void TearDown() override {
    for (auto& client : clients_) client->close();
  }

  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path work() const {
    const auto path = dir_.path() / "work";
    std::filesystem::create_directories(path);
    return path;
  }

  struct Conversation {
    std::string id;
    std::string rollout;
  };

  Conversation open_conversation(MorvantaClient& client, const std::string& base_instructions = "B") {
    ConversationOverrides overrides;
    overrides.cwd = work().string();
    overrides.approval_policy = "on-request";
    overrides.base_instructions = base_instructions;
    auto created = new_conversation(client, overrides);
    EXPECT_TRUE(created) << (created ? "" : created.error());
    if (!created) return {};
    EXPECT_TRUE(add_conversation_listener(client, created->conversation_id));
    return {created->conversation_id, created->rollout_path};
  }

  // The turn the message send submits: `text` as its one input item, run in the work folder.
  SendUserTurnParams turn_params(const Conversation& conversation, const std::string& text) {
    return SendUserTurnParams{conversation.id,
                              {{"text", {{"text", text}}}},
                              work().string(),
                              "on-request",
                              Json{{"mode", "danger-full-access"}},
                              "wrenfold1.0",
                              std::nullopt,
                              "auto"};
  }

  static std::uint64_t file_size(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  }

  // Sends one turn as the message send does (pending entry with a checkpoint, then
  // sendUserTurn) and collects its events until the turn ends or `limit` passes.
  // `on_request` answers the engine's requests while the turn runs.
  TurnResult run_turn(MorvantaClient& client, const Conversation& conversation, const std::string& prompt,
                      std::chrono::milliseconds limit = 20s,
                      std::function<void(const ServerRequest&)> on_request = {}) {
    auto events = client.subscribe_events_lossless();
    auto requests = client.take_server_requests();
    if (requests) requests_ = std::move(*requests);
    EXPECT_TRUE(register_pending_turn(client.lifecycle(), conversation.id, std::nullopt,
                                      HistoryCheckpoint{conversation.rollout, file_size(conversation.rollout)}));
    auto accepted =
        client.send_request("sendUserTurn", send_user_turn_params_to_value(turn_params(conversation, prompt)));
    EXPECT_TRUE(accepted) << (accepted ? "" : accepted.error().text);
    TurnResult result;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (on_request && requests_) {
        while (auto request = requests_.try_recv()) on_request(*request);
      }
      auto got = events.recv_until(std::min(deadline, Clock::now() + 20ms));
      if (got.status == runtime::RecvStatus::Closed) break;
      if (got.status != runtime::RecvStatus::Value) continue;
      if (got.value->conversation_id != conversation.id) continue;
      const std::string type = got.value->msg.value("type", "");
      result.events.push_back(std::move(*got.value));
      if (type == "task_complete" || type == "turn_aborted") {
        result.terminal = type;
        break;
      }
    }
    return result;
  }

  velquor::testing::TempDir dir_;
  std::unique_ptr<velquor::testing::ScopedEnv> scenario_env_;
  std::vector<std::shared_ptr<MorvantaClient>> clients_;
  runtime::Receiver<ServerRequest> requests_;
  int scenarios_ = 0;
};

}  // namespace velquor::morvanta::testing
