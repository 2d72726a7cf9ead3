#pragma once
// MorvantaClient: one running engine and its JSON-RPC connection. Per client three
// threads serve the connection: the output reader, the error-stream reader and the
// dispatcher, which completes waiting calls, queues the engine's requests and fans its
// events out on a 256-event broadcast (and to lossless subscriptions).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utils/result.hpp"
#include "morvanta/access_key.hpp"
#include "morvanta/process.hpp"
#include "morvanta/turn_lifecycle.hpp"
#include "morvanta/types.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/channel.hpp"
#include "runtime/guarded.hpp"
#include "runtime/oneshot.hpp"

namespace velquor::morvanta {

inline constexpr const char* kClientTarget = "velquor::morvanta::client";
inline constexpr std::size_t kEventCapacity = 256;
// JSON-RPC's code for a method the receiver does not serve.
inline constexpr std::int64_t kMethodNotFound = -32601;

using ReplyOutcome = Result<Json, RequestError>;
using ReplySlot = runtime::OneShotSender<ReplyOutcome>;
using PendingMap = std::map<std::uint64_t, ReplySlot>;
using SharedPending = runtime::Shared<PendingMap, std::timed_mutex>;

class MorvantaClient {
 public:
  MorvantaClient() = default;
  MorvantaClient(const MorvantaClient&) = delete;
  MorvantaClient& operator=(const MorvantaClient&) = delete;

  MorvantaProcess process;
  SharedPending pending = runtime::make_shared_guarded<PendingMap, std::timed_mutex>();
  runtime::BroadcastSender<MorvantaEvent> events;
  std::shared_ptr<TurnLifecycle> lifecycle = std::make_shared<TurnLifecycle>();
  runtime::Guarded<std::optional<runtime::Receiver<ServerRequest>>, std::timed_mutex> server_requests;
  // Conversation id -> subscription id of its listener (empty while being added).
  runtime::Guarded<std::map<std::string, std::string>, std::timed_mutex> listeners;
  std::atomic<std::uint64_t> next_id{1};
  // Set when the dispatcher has ended (the engine's output is done and drained).
  std::shared_ptr<std::atomic<bool>> dispatcher_done = std::make_shared<std::atomic<bool>>(false);
};

struct SpawnOptions {
  // Where to look for the engine; the directory of the running executable when none.
  std::optional<std::filesystem::path> engine_dir;
  LoginRecordReader read_login_record = read_stored_login_record;
  std::chrono::milliseconds version_timeout{10000};
};

// Finds, checks and starts the engine with `env` applied over our environment, and wires
// the client. Blocks the calling thread for the version check (up to about ten seconds).
Result<std::shared_ptr<MorvantaClient>> spawn_client(const std::vector<std::pair<std::string, std::string>>& env,
                                                     const SpawnOptions& options = {});

struct CloseOptions {
  // Bounds on the two waits of a close; a hung engine never makes a close hang.
  std::chrono::milliseconds input_wait{2000};
  std::chrono::milliseconds exit_wait{5000};
};

// Fails the waiting calls, forgets the listeners, kills the engine and waits (bounded) for
// it to end. Never fails; may be called more than once.
void close_client(MorvantaClient& client, const CloseOptions& options = {});

// A call: fresh id, reply slot, request line, answer. The time-out (health probe only)
// covers the wait for the input lock and the write as well as the answer.
ReplyOutcome send_request(MorvantaClient& client, std::string_view method, std::optional<Json> params,
                          std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                          std::optional<Clock::time_point> deadline = std::nullopt);
// send_request without a time-out, a failure turned into its text.
Result<Json> call_method(MorvantaClient& client, std::string_view method, std::optional<Json> params);

// The answers to the engine's requests: {"decision": ...} and {"answers": {...}}.
Result<void> respond_approval(MorvantaClient& client, std::uint64_t request_id, const std::string& decision);
Result<void> respond_user_input(MorvantaClient& client, std::uint64_t request_id,
                                const std::map<std::string, std::string>& answers);

// A request written without a reply slot (the interrupt command); its answer is dropped.
Result<void> write_request_without_reply(MorvantaClient& client, std::string_view method, std::optional<Json> params);

// A receiver of the client's event broadcast, positioned after the last event sent.
runtime::BroadcastReceiver<MorvantaEvent> subscribe_events(MorvantaClient& client);
// A subscription that never loses events: its own queue without a bound.
runtime::Receiver<MorvantaEvent> subscribe_events_lossless(MorvantaClient& client);
// The receiving end of the engine's requests, for the one consumer that relays them.
std::optional<runtime::Receiver<ServerRequest>> take_server_requests(MorvantaClient& client);

// Removes and returns a call's reply slot (callers hold the pending lock).
std::optional<ReplySlot> take_pending_request(PendingMap& pending, std::uint64_t id);

// The dispatcher's body, exposed for tests that feed it messages directly.
void run_client_reader(runtime::Receiver<IncomingMessage> queue, SharedPending pending,
                       runtime::BroadcastSender<MorvantaEvent> events, runtime::Sender<ServerRequest> server_requests,
                       std::shared_ptr<TurnLifecycle> lifecycle, std::shared_ptr<EngineInput> input,
                       std::shared_ptr<std::atomic<bool>> closed);

// Wires a client over an already started process (spawn_client's second half).
std::shared_ptr<MorvantaClient> wire_client(SpawnedProcess spawned);

}  // namespace velquor::morvanta
