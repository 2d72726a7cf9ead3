#pragma once
// Records shared by the engine connection and its callers.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"
#include "experts/records.hpp"

namespace velquor::morvanta {

using Json = nlohmann::json;
using experts::ExpertRunContext;

// The failure of one engine call.
struct RequestError {
  enum class Kind { Engine, Connection, TimedOut };
  Kind kind = Kind::Connection;
  std::string text;  // empty for TimedOut

  static RequestError engine(std::string text) { return {Kind::Engine, std::move(text)}; }
  static RequestError connection(std::string text) { return {Kind::Connection, std::move(text)}; }
  static RequestError timed_out() { return {Kind::TimedOut, {}}; }
  bool operator==(const RequestError&) const = default;
};

// The text callers show: the engine's or the connection's text; "Morvanta health check
// timed out" for a time-out.
std::string request_outcome(const RequestError& error);

// The turn a conversation's lifecycle shows as running.
struct RunningTurn {
  std::string turn_id;
  std::uint64_t entry_seq = 0;
  bool operator==(const RunningTurn&) const = default;
};

// Where the records of a task begin in the conversation's rollout file.
struct HistoryCheckpoint {
  std::string path;
  std::uint64_t offset = 0;
  bool operator==(const HistoryCheckpoint&) const = default;
};

// One engine notification as fanned out to subscribers.
struct MorvantaEvent {
  std::optional<ExpertRunContext> expert_context;
  std::string conversation_id;
  std::string turn_id;
  Json msg;  // null when the engine sent none
  // The program's stand-in for an event too long to read: `msg` holds only its kind, so the
  // rollout's record of it is known by its kind alone.
  bool stand_in = false;
};

// Compact JSON in declared order: "expertContext" (left out when none), "conversationId",
// "turnId", "msg" (its objects with sorted members).
Result<std::string> morvanta_event_json(const MorvantaEvent& event);

// One request from the engine awaiting an answer.
struct ServerRequest {
  std::uint64_t id = 0;
  std::string method;  // "execCommandApproval", "applyPatchApproval" or "requestUserInput"
  Json params;         // null when the engine sent none
  std::optional<RunningTurn> running_turn;
  // The request's line was too long to keep: params is a copy with its long texts cut, and the
  // request is refused rather than shown.
  bool cut = false;
};

}  // namespace velquor::morvanta
