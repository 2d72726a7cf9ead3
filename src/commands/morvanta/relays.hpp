#pragma once
// The two tasks per started engine that carry what the engine sends on its own to the
// window: its events as `morvanta-event`, its requests (approvals and questions) as
// `morvanta-approval`. Side conversations of title jobs never reach the window.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"
#include "commands/morvanta/state.hpp"
#include "invocation.hpp"
#include "morvanta/types.hpp"
#include "runtime/channel.hpp"

namespace velquor::morvanta {
class TurnLifecycle;
}

namespace velquor::commands::morvanta {

inline constexpr const char* kEventName = "morvanta-event";
inline constexpr const char* kApprovalEventName = "morvanta-approval";
// Sent when the program refuses an engine request itself, without asking the user: its line was
// too long to read whole. Its payload is that of `morvanta-approval` (its params with every
// long text cut to its end behind a note); the engine has been answered as refused.
inline constexpr const char* kRefusedRequestEventName = "morvanta-approval-refused";
// Sent when a running engine's events end without a stop or a new start: its process exited
// or was killed. Every turn it was running has ended, and none of its requests can be
// answered. Its payload {"generation"} names that engine, as its requests do.
inline constexpr const char* kDisconnectedEventName = "morvanta-disconnected";

// {"expertContext" (left out when none), "conversationId", "turnId", "msg"}, in this order.
nlohmann::ordered_json morvanta_event_payload(const velquor::morvanta::MorvantaEvent& event);

// A streamed delta longer than this many bytes reaches the window in pieces of at most this
// size: one delta of megabytes (an agent printing a large file) would hold the page for seconds
// in a single script, while each piece goes through within a frame.
inline constexpr std::size_t kWindowDeltaBytes = 128 * 1024;

// The messages the window receives for `msg`: a delta that the page appends (the agent's text
// and reasoning) cut on character boundaries into pieces of at most kWindowDeltaBytes, every
// other member the same in each piece; any other message as it is.
std::vector<nlohmann::json> window_messages(const nlohmann::json& msg);

// An `error` event, or a `stream_error` whose message does not begin with "Retrying..." or
// "Reconnecting...": the event that ends a turn with an error.
bool is_terminal_error(const nlohmann::json& msg);

// Forwards every event of a foreground conversation, in order, until the engine's events
// end; keeps a copy of terminal errors in the conversation's rollout file. The receiver is
// a lossless subscription: the relay never falls behind and loses events. When the events
// end and `closed_by_program` (the sending engine's flag; none counts as closed) is false,
// the engine died on its own, and the window is told with `morvanta-disconnected`, naming the
// engine's `generation`. The turns the engine never ended are written into their rollouts as
// stopped when `stops_asked` (the engine's record of the stops the program asked) holds their
// conversation, else as cut off.
void relay_engine_events(AppHandle& app, runtime::Receiver<velquor::morvanta::MorvantaEvent> events,
                         runtime::Shared<std::set<std::string>, AsyncMutex> background_conversations,
                         runtime::Shared<std::map<std::string, std::string>, AsyncMutex> rollout_paths,
                         std::shared_ptr<const std::atomic<bool>> closed_by_program = {}, std::uint64_t generation = 0,
                         runtime::Shared<std::set<std::string>> stops_asked = {});

struct ApprovalRelay {
  AppHandle* app = nullptr;
  runtime::Receiver<velquor::morvanta::ServerRequest> requests;
  runtime::Shared<std::set<std::string>, AsyncMutex> background_conversations;
  // The engine that sends these requests: refusals go back to it, never to a newer one.
  std::weak_ptr<MorvantaClient> client;
  runtime::Shared<std::map<std::uint64_t, PendingRequest>, AsyncMutex> pending_requests;
  std::shared_ptr<velquor::morvanta::TurnLifecycle> lifecycle;
  // The state's generation counter and the value that belongs to this engine: once the
  // counter moves on, the engine has left the slot and its requests are no longer filed.
  std::shared_ptr<std::atomic<std::uint64_t>> current_generation;
  std::uint64_t generation = 0;
  runtime::Shared<std::map<std::uint64_t, std::uint64_t>> request_origins;
  // The rollout of each conversation: a request shown is kept there (none: not kept).
  runtime::Shared<std::map<std::string, std::string>, AsyncMutex> rollout_paths;
};

// Files each engine request as pending and shows it, or refuses it at once (title-job
// conversations, requests of a turn that is no longer running, requests too long to read
// whole). A request shown is first written into its conversation's rollout as an
// `approval_request` record (the payload of `morvanta-approval`): the engine's history does
// not hold it, and a program that ends before it is answered shows it after its next start
// as no longer answerable. Ends when the engine's request queue ends.
void relay_approval_requests(ApprovalRelay relay);

// Answers a request negatively: empty answers for "requestUserInput", the decision
// "denied" otherwise.
Result<void> reject_engine_request(MorvantaClient& client, std::uint64_t id, const std::string& method);
// reject_engine_request on the given engine; "Morvanta not started" when that engine is gone.
Result<void> reject_server_request(const std::weak_ptr<MorvantaClient>& client,
                                   const velquor::morvanta::ServerRequest& request);

}  // namespace velquor::commands::morvanta
