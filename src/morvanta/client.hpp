#pragma once
// MorvantaClient: one running engine and its JSON-RPC connection. The client's threads
// serve the connection: the output reader, the line parsers, the error-stream reader and
// the dispatcher, which completes waiting calls, queues the engine's requests and fans
// its events out on a 256-event broadcast (and to lossless subscriptions). The client owns
// them: closing the client ends and joins them (bounded), and so does its destructor.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "morvanta/process.hpp"
#include "morvanta/turn_lifecycle.hpp"
#include "morvanta/types.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/channel.hpp"
#include "runtime/guarded.hpp"
#include "runtime/job_boundary.hpp"
#include "runtime/oneshot.hpp"
#include "utils/result.hpp"
#include "utils/unique_fd.hpp"

namespace velquor::morvanta {

inline constexpr const char* kClientTarget = "velquor::morvanta::client";
inline constexpr std::size_t kEventCapacity = 256;
// JSON-RPC's code for a method the receiver does not serve.
inline constexpr std::int64_t kMethodNotFound = -32601;

using ReplyOutcome = Result<Json, RequestError>;
using ReplySlot = runtime::OneShotSender<ReplyOutcome>;
using PendingMap = std::map<std::uint64_t, ReplySlot>;
using SharedPending = runtime::Shared<PendingMap, std::timed_mutex>;

// The engine access key, asked for at each engine start after the engine binary passed its
// check: none when no key is available.
using AccessKeyProvider = std::function<std::optional<std::string>()>;

struct SpawnOptions {
  // Where to look for the engine; the directory of the running executable when none.
  std::optional<std::filesystem::path> engine_dir;
  AccessKeyProvider access_key;
  std::chrono::milliseconds version_timeout{10000};
  // Ends the version check early (the program exits).
  std::stop_token stop;
};

struct CloseOptions {
  // Bounds on the waits of a close; a hung engine never makes a close hang.
  std::chrono::milliseconds input_wait{2000};
  std::chrono::milliseconds exit_wait{5000};
  // For the client's threads to end once the engine is gone; a thread still running then
  // is let go (it holds only what it shares with the client).
  std::chrono::milliseconds thread_wait{2000};
};

// The conversations the client listens to: conversation id -> subscription id (empty while
// the listener is being added).
class ConversationListeners {
 public:
  // Reserves the conversation; false when it already has a listener (or one being added).
  bool reserve(const std::string& conversation_id);
  void bind(const std::string& conversation_id, std::string subscription_id);
  void release(const std::string& conversation_id);
  // Removes the conversation and returns its subscription id (none when it had no entry).
  std::optional<std::string> take(const std::string& conversation_id);
  void clear();

 private:
  runtime::Guarded<std::map<std::string, std::string>, std::timed_mutex> entries_;
};

class MorvantaClient {
  struct Token {
    explicit Token() = default;
  };

 public:
  // Finds, checks and starts the engine with `env` applied over our environment, and
  // connects to it. Blocks the calling thread for the version check (up to about ten
  // seconds). Error "会话已过期，请重新登录" when the access key provider has no key.
  static Result<std::shared_ptr<MorvantaClient>> spawn(const std::vector<std::pair<std::string, std::string>>& env,
                                                       const SpawnOptions& options);
  // Connects to an engine whose streams are already open, and starts the client's threads.
  static std::shared_ptr<MorvantaClient> connect(EngineStreams streams);

  explicit MorvantaClient(Token);
  ~MorvantaClient();
  MorvantaClient(const MorvantaClient&) = delete;
  MorvantaClient& operator=(const MorvantaClient&) = delete;

  // Fails the waiting calls, forgets the listeners, kills the engine, waits (bounded) for it
  // to end and joins the client's threads (bounded). Never fails; may be called more than once.
  void close(const CloseOptions& options = {});

  // A call: fresh id, reply slot, request line, answer. The time-out (health probe only)
  // covers the wait for the input lock and the write as well as the answer.
  ReplyOutcome send_request(std::string_view method, std::optional<Json> params,
                            std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                            std::optional<Clock::time_point> deadline = std::nullopt);
  // send_request without a time-out, a failure turned into its text.
  Result<Json> call_method(std::string_view method, std::optional<Json> params);

  // The answers to the engine's requests: {"decision": ...} and {"answers": {...}}.
  Result<void> respond_approval(std::uint64_t request_id, const std::string& decision);
  Result<void> respond_user_input(std::uint64_t request_id, const std::map<std::string, std::string>& answers);

  // A request written without a reply slot (the interrupt command); its answer is dropped.
  Result<void> write_request_without_reply(std::string_view method, std::optional<Json> params);

  // A receiver of the event broadcast, positioned after the last event sent.
  runtime::BroadcastReceiver<MorvantaEvent> subscribe_events();
  // A subscription that never loses events: its own queue without a bound.
  runtime::Receiver<MorvantaEvent> subscribe_events_lossless();
  // The receiving end of the engine's requests, for the one consumer that relays them.
  std::optional<runtime::Receiver<ServerRequest>> take_server_requests();

  TurnLifecycle& lifecycle() { return *lifecycle_; }
  const std::shared_ptr<TurnLifecycle>& shared_lifecycle() const { return lifecycle_; }
  ConversationListeners& listeners() { return listeners_; }

  // True once the engine's output has ended or the client was closed.
  bool is_closed() const { return process_.closed->load(); }
  // True once `close` ended an engine that still ran; false for an engine that was gone
  // before (its output had ended or its process had exited), which died on its own. Shared,
  // so that what outlives the client (the event relay) can still tell a stop from a death.
  std::shared_ptr<const std::atomic<bool>> closed_by_program() const { return closed_by_program_; }
  // The conversations whose turn the program asked this engine to stop. A turn that the engine
  // never ended reads as stopped only for those; any other turn of an engine the program closed
  // was cut off. Shared, so that the event relay can still read it once the client is gone.
  using StopsAsked = runtime::Shared<std::set<std::string>>;
  const StopsAsked& stops_asked() const { return stops_asked_; }
  void note_stop_asked(const std::string& conversation_id) { stops_asked_->lock()->insert(conversation_id); }
  // The calls waiting for their answers.
  std::size_t waiting_calls() const { return pending_->lock()->size(); }
  // The engine's child process; none for a client over streams of an engine not ours.
  const ChildProcess* engine_process() const { return process_.child.get(); }

 private:
  void join_threads(std::chrono::milliseconds limit);

  MorvantaProcess process_;
  SharedPending pending_ = runtime::make_shared_guarded<PendingMap, std::timed_mutex>();
  runtime::BroadcastSender<MorvantaEvent> events_;
  std::shared_ptr<TurnLifecycle> lifecycle_ = std::make_shared<TurnLifecycle>();
  runtime::Guarded<std::optional<runtime::Receiver<ServerRequest>>, std::timed_mutex> server_requests_;
  ConversationListeners listeners_;
  std::atomic<std::uint64_t> next_id_{1};
  std::shared_ptr<std::atomic<bool>> closed_by_program_ = std::make_shared<std::atomic<bool>>(false);
  StopsAsked stops_asked_ = runtime::make_shared_guarded<std::set<std::string>>();

  // Readable once the client closes: the readers stop waiting for their streams.
  UniqueFd stop_;
  std::shared_ptr<runtime::RunningThreads> running_ = std::make_shared<runtime::RunningThreads>();
  std::mutex threads_mutex_;  // serialises the joins of concurrent closes
  std::jthread output_reader_;
  std::vector<std::jthread> line_parsers_;
  std::jthread error_reader_;
  std::jthread dispatcher_;
};

// Removes and returns a call's reply slot (callers hold the pending lock).
std::optional<ReplySlot> take_pending_request(PendingMap& pending, std::uint64_t id);

}  // namespace velquor::morvanta
