/*
 * Runs the connection to one engine process: requests go out on its input, and its output comes
 * back through threads as answers, events and requests of its own. connect starts the threads: the
 * stdout reader and the line parsers share one stage that feeds a queue, and a single dispatcher
 * empties it, wakes waiting callers, broadcasts events and passes the engine's requests on.
 * Callers and dispatcher meet in the pending map, keyed by request id and guarded by its lock.
 * close ends the process first and the threads last.
 */
#include "morvanta/client.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "morvanta_binary/morvanta_binary.hpp"
#include "utils/log.hpp"
#include "utils/result.hpp"

namespace velquor::morvanta {

namespace {

// The engine's requests that the dispatcher passes on. Another name is answered with an error, so
// a newly served method has to be added here too.
constexpr const char* kRequestMethods[] = {"execCommandApproval", "applyPatchApproval", "requestUserInput"};

bool is_request_method(const std::string& method) {
  for (const char* known : kRequestMethods) {
    if (method == known) return true;
  }
  return false;
}

// Callers pass a dereferenced lock that lives until the call returns, so no slot can slip in
// between the sending and the clearing.
void fail_all(PendingMap& pending, const std::string& text) {
  for (auto& [id, slot] : pending) slot.send(std::unexpected(RequestError::connection(text)));
  pending.clear();
}

// A conversationId that is present wins over sessionId even when it is no string; the result is
// then empty, as it is when neither is there.
std::string conversation_of_request(const std::optional<Json>& params) {
  if (!params || !params->is_object()) return {};
  auto it = params->find("conversationId");
  if (it == params->end()) it = params->find("sessionId");
  if (it == params->end() || !it->is_string()) return {};
  return it->get<std::string>();
}

void refuse_request(EngineInput& input, const std::shared_ptr<std::atomic<bool>>& closed, std::uint64_t id,
                    const std::string& message) {
  if (auto written = write_error_response(input, closed, id, kMethodNotFound, message); !written) {
    log::warn(kClientTarget, "[morvanta] refusing request {} failed: {}", id,
              written.error().timed_out ? std::string("timed out") : written.error().text);
  }
}

}  // namespace

// Looking up and erasing are one step, so whoever takes the slot first owns it and later takers
// get nothing. The caller must hold the map's lock.
std::optional<ReplySlot> take_pending_request(PendingMap& pending, std::uint64_t id) {
  auto it = pending.find(id);
  if (it == pending.end()) return std::nullopt;
  std::optional<ReplySlot> slot(std::move(it->second));
  pending.erase(it);
  return slot;
}

namespace {

// Moves the conversation's lifecycle on with the event and gives the event the expert
// context of the turn it belongs to, while that turn is the entry's.
void apply_to_lifecycle(MorvantaEvent& event, TurnLifecycle& lifecycle) {
  if (!event.conversation_id.empty() && !event.turn_id.empty() && event.msg.is_object()) {
    auto type = event.msg.find("type");
    if (type != event.msg.end() && type->is_string()) {
      if (auto task = task_event_of(type->get_ref<const std::string&>())) {
        lifecycle.apply_event(event.conversation_id, *task, event.turn_id, event.msg, event.stand_in);
      }
    }
  }
  // Comes after the event was applied, so the entry is seen as this event left it. Finished counts
  // as well as Running, so events that carry the turn's id after its end still get its context.
  lifecycle.with_entries([&](auto& entries) {
    auto it = entries.find(event.conversation_id);
    if (it == entries.end()) return;
    const auto& state = it->second.state;
    if ((state.kind == TurnState::Kind::Running || state.kind == TurnState::Kind::Finished) &&
        state.turn_id == event.turn_id) {
      event.expert_context = it->second.expert_context;
    }
  });
}

// The dispatcher's body. It takes every message the output reader has queued at once and
// fans their events out together; events are sent before any later answer or request is
// handed on, so nobody sees them out of order.
void run_client_reader(runtime::Receiver<DispatchMessage> queue, SharedPending pending,
                       runtime::BroadcastSender<MorvantaEvent> events, runtime::Sender<ServerRequest> server_requests,
                       std::shared_ptr<TurnLifecycle> lifecycle, std::shared_ptr<EngineInput> input,
                       std::shared_ptr<std::atomic<bool>> closed) {
  std::vector<MorvantaEvent> batch;
  const auto send_events = [&] {
    // send_drain has to leave the batch empty, since nothing here clears it; otherwise the next
    // flush would send the same events again.
    if (!batch.empty()) events.send_drain(batch);
  };
  std::vector<DispatchMessage> messages;
  while (queue.recv_all(messages)) {
    for (auto& message : messages) {
      if (auto* event = std::get_if<MorvantaEvent>(&message)) {
        apply_to_lifecycle(*event, *lifecycle);
        batch.push_back(std::move(*event));
        continue;
      }
      // With event A, event B, an answer and event C in the queue, A and B go out here before the
      // answer; C waits for the flush after the loop.
      send_events();
      std::visit(
          [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, ResponseMessage>) {
              // The lock lasts for this statement only, so the caller is woken without it. No slot
              // means that the caller gave up or never waited, as with
              // write_request_without_reply, and the result is dropped.
              auto slot = take_pending_request(*pending->lock(), m.id);
              if (slot) slot->send(std::move(m.result));
            } else if constexpr (std::is_same_v<M, ErrorResponseMessage>) {
              auto slot = take_pending_request(*pending->lock(), m.id);
              if (slot) {
                slot->send(std::unexpected(m.unreadable ? RequestError::connection(std::move(m.message))
                                                        : RequestError::engine(std::move(m.message))));
              }
            } else if constexpr (std::is_same_v<M, RequestMessage>) {
              if (!is_request_method(m.method)) {
                log::error(kClientTarget, "[morvanta] Unhandled server request: {}", m.method);
                // Answer, so the engine's turn does not wait for ever on a request nobody serves.
                refuse_request(*input, closed, m.id, "Unsupported request: " + m.method);
                return;
              }
              const std::string conversation = conversation_of_request(m.params);
              ServerRequest request{m.id, m.method, m.params ? std::move(*m.params) : Json(),
                                    running_turn_of(*lifecycle, conversation), m.cut};
              // m.id and m.method were copied into the request, not moved, so they are still there
              // for the refusal when the request cannot be handed on.
              if (!server_requests.send(std::move(request))) {
                refuse_request(*input, closed, m.id, "No handler for request: " + m.method);
              }
            }
          },
          message);
    }
    send_events();
  }
  // The engine's output ended: no event follows, although the client (which keeps a sender
  // for later subscriptions) may stay in its slot.
  events.close();
  // A caller without a deadline sits in reply.wait() with no limit. Failing the slots that are
  // left wakes it once no answer can come.
  fail_all(*pending->lock(), "Morvanta connection closed");
  lifecycle->end_all();
}

}  // namespace

// Claims the conversation with an empty subscription id, to be filled in by bind. try_emplace
// leaves an existing entry alone and reports false, so of two callers with the same id only one
// gets true.
bool ConversationListeners::reserve(const std::string& conversation_id) {
  return entries_.lock()->try_emplace(conversation_id).second;
}

void ConversationListeners::bind(const std::string& conversation_id, std::string subscription_id) {
  (*entries_.lock())[conversation_id] = std::move(subscription_id);
}

void ConversationListeners::release(const std::string& conversation_id) { entries_.lock()->erase(conversation_id); }

// Look-up and removal share one lock, so a subscription id goes to one caller. An entry that is
// reserved but not bound gives an empty string, which is not the same as nothing.
std::optional<std::string> ConversationListeners::take(const std::string& conversation_id) {
  auto entries = entries_.lock();
  auto it = entries->find(conversation_id);
  if (it == entries->end()) return std::nullopt;
  std::string subscription = std::move(it->second);
  entries->erase(it);
  return subscription;
}

void ConversationListeners::clear() { entries_.lock()->clear(); }

MorvantaClient::MorvantaClient(Token) : stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// After an explicit close this run finds the closed flag set, so closed_by_program_ stays as it
// was, and finds no thread left to join.
MorvantaClient::~MorvantaClient() { close(); }

std::shared_ptr<MorvantaClient> MorvantaClient::connect(EngineStreams streams) {
  auto client = std::make_shared<MorvantaClient>(Token{});
  auto& process = client->process_;
  process.child = std::move(streams.child);
  process.stdin_writer = std::make_shared<EngineInput>(std::move(streams.input), process.closed);
  client->events_ = runtime::BroadcastSender<MorvantaEvent>::create(kEventCapacity);
  auto [request_tx, request_rx] = runtime::make_channel<ServerRequest>();
  *client->server_requests_.lock() = std::move(request_rx);
  auto [incoming_tx, incoming_rx] = runtime::make_channel<DispatchMessage>();
  auto line_stage = make_line_stage(std::move(incoming_tx), process.closed);
  const int stop = client->stop_.get();
  // The threads get only the shared parts they work with, not the client itself, so a running
  // thread does not keep the client from being destroyed.
  for (std::size_t i = 0; i < kLineParsers; ++i) {
    client->line_parsers_.push_back(runtime::start_owned_thread("morvanta-parse", client->running_,
                                                                [stage = line_stage] { run_line_parser(*stage); }));
  }
  client->output_reader_ =
      runtime::start_owned_thread("morvanta-stdout", client->running_,
                                  [fd = std::move(streams.output), stop, stage = std::move(line_stage)]() mutable {
                                    run_stdout_reader(std::move(fd), stop, std::move(stage));
                                  });
  if (streams.errors) {
    client->error_reader_ = runtime::start_owned_thread(
        "morvanta-stderr", client->running_,
        [fd = std::move(streams.errors), stop]() mutable { run_stderr_reader(std::move(fd), stop); });
  }
  client->dispatcher_ = runtime::start_owned_thread(
      "morvanta-client", client->running_,
      [queue = std::move(incoming_rx), pending = client->pending_, events = client->events_,
       requests = std::move(request_tx), lifecycle = client->lifecycle_, input = process.stdin_writer,
       closed = process.closed]() mutable {
        run_client_reader(std::move(queue), std::move(pending), std::move(events), std::move(requests),
                          std::move(lifecycle), std::move(input), std::move(closed));
      });
  return client;
}

Result<std::shared_ptr<MorvantaClient>> MorvantaClient::spawn(
    const std::vector<std::pair<std::string, std::string>>& env, const SpawnOptions& options) {
  // The engine is started last, so a binary that fails its check or a missing key leaves no
  // connection to close.
  auto path = TRY(morvanta_binary::locate_engine_binary(options.engine_dir));
  TRY(morvanta_binary::verify_engine_binary(path, options.version_timeout, options.stop));
  auto key = options.access_key ? options.access_key() : std::nullopt;
  if (!key) {
    log::error(kProcessTarget,
               "[morvanta-process] spawn:missing-sdk-access-key no key in secret store (login should have stored one); "
               "Velquor cannot run without it");
    return std::unexpected(std::string("会话已过期，请重新登录"));
  }
  auto streams = TRY(spawn_process(path, env, *key));
  return connect(std::move(streams));
}

void MorvantaClient::close(const CloseOptions& options) {
  {
    // An engine whose output ended or whose process exited before this close died on its
    // own; only one that still ran is ended by the program.
    std::unique_lock child_lock(*process_.child_mutex);
    // exchange marks the connection closed and also tells whether it was so already; a second
    // close therefore reads true and leaves closed_by_program_ alone.
    const bool output_ended = process_.closed->exchange(true);
    const bool exited = process_.child && process_.child->has_exited();
    if (!output_ended && !exited) closed_by_program_->store(true);
  }
  // Waiting callers are released before the slow steps below, so they need not sit through them.
  fail_all(*pending_->lock(), "morvanta client is closing");
  listeners_.clear();
  log::info(kProcessTarget, "[morvanta-process] close:start");
  // The child goes first: a write blocked on a full pipe then fails and frees the input.
  {
    std::unique_lock child_lock(*process_.child_mutex);
    if (process_.child && !process_.child->has_exited()) process_.child->kill();
  }
  // The child lock is not held here, as this may last for the whole of input_wait. Like the two
  // waits after it, this one has a limit and only logs when that runs out, so a stuck engine does
  // not stop the remaining steps.
  if (process_.stdin_writer && !process_.stdin_writer->wait_idle(options.input_wait)) {
    log::warn(kProcessTarget, "[morvanta-process] close: a write to the engine is still blocked; going on");
  }
  {
    std::unique_lock child_lock(*process_.child_mutex);
    if (process_.child && !process_.child->wait_for(options.exit_wait)) {
      log::warn(kProcessTarget, "[morvanta-process] close: the engine did not exit within {} ms; going on",
                options.exit_wait.count());
    }
  }
  join_threads(options.thread_wait);
  log::info(kProcessTarget, "[morvanta-process] close:done");
}

void MorvantaClient::join_threads(std::chrono::milliseconds limit) {
  std::lock_guard lock(threads_mutex_);
  std::vector<std::jthread*> threads{&output_reader_, &error_reader_, &dispatcher_};
  for (auto& parser : line_parsers_) threads.push_back(&parser);
  if (std::none_of(threads.begin(), threads.end(), [](auto* thread) { return thread->joinable(); })) return;
  if (stop_) {
    const std::uint64_t one = 1;
    // An eventfd takes an 8-byte integer and stays readable until it is read, so one write can
    // wake both stream readers that got this descriptor in connect.
    [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
  }
  // join has no time limit, so this limited wait has to come first.
  const bool ended = running_->wait_for_none(limit);
  if (!ended) {
    log::warn(kProcessTarget, "[morvanta-process] close: the connection's threads did not end within {} ms; going on",
              limit.count());
  }
  for (auto* thread : threads) {
    if (!thread->joinable()) continue;
    // A close from one of the client's own threads, or a thread that is still running, is
    // let go: it holds only what it shares with the client.
    if (ended && thread->get_id() != std::this_thread::get_id()) {
      thread->join();
    } else {
      // Without detach the jthread destructor would join and could block for ever. When `ended` is
      // false every joinable thread is let go, even one that has finished.
      thread->detach();
    }
  }
}

ReplyOutcome MorvantaClient::send_request(std::string_view method, std::optional<Json> params,
                                          std::optional<std::chrono::milliseconds> timeout,
                                          std::optional<Clock::time_point> deadline) {
  const std::uint64_t id = next_id_.fetch_add(1);
  auto [slot, reply] = runtime::make_oneshot<ReplyOutcome>();
  // The slot goes in before the write, because the answer can arrive before write_request returns
  // and would be dropped if no slot were there.
  pending_->lock()->emplace(id, std::move(slot));
  if (timeout) {
    const auto by_timeout = Clock::now() + *timeout;
    // The earlier limit wins: a timeout of 5 s with a deadline 3 s away leaves 3 s. That one limit
    // covers the write and the wait together.
    deadline = deadline ? std::min(*deadline, by_timeout) : by_timeout;
  }
  ReplyOutcome outcome = [&]() -> ReplyOutcome {
    if (auto written = write_request(process_, id, method, params, deadline); !written) {
      if (written.error().timed_out) return std::unexpected(RequestError::timed_out());
      return std::unexpected(RequestError::connection(written.error().text));
    }
    if (deadline) {
      auto answer = reply.wait_until(*deadline);
      if (answer.status == runtime::SlotStatus::TimedOut) return std::unexpected(RequestError::timed_out());
      if (answer.status == runtime::SlotStatus::Closed)
        return std::unexpected(RequestError::connection("Request cancelled"));
      return std::move(*answer.value);
    }
    auto answer = reply.wait();
    if (!answer) return std::unexpected(RequestError::connection("Request cancelled"));
    return std::move(*answer);
  }();
  // After a timeout or a failed write the slot is still in the map. Removing it keeps the map from
  // growing and lets a late answer be dropped; after a normal answer the dispatcher has already
  // taken it and this does nothing.
  take_pending_request(*pending_->lock(), id);
  return outcome;
}

Result<Json> MorvantaClient::call_method(std::string_view method, std::optional<Json> params) {
  auto outcome = send_request(method, std::move(params));
  if (!outcome) return std::unexpected(request_outcome(outcome.error()));
  return std::move(*outcome);
}

// Success means that the answer was written, not that the engine acted on it.
Result<void> MorvantaClient::respond_approval(std::uint64_t request_id, const std::string& decision) {
  auto written = write_response(process_, request_id, Json{{"decision", decision}});
  if (!written) return std::unexpected(written.error().text);
  return {};
}

Result<void> MorvantaClient::respond_user_input(std::uint64_t request_id,
                                                const std::map<std::string, std::string>& answers) {
  // Starts as an object because a default Json is null: with no answers the engine still gets
  // {"answers":{}}.
  Json object = Json::object();
  for (const auto& [question, text] : answers) object[question] = text;
  auto written = write_response(process_, request_id, Json{{"answers", std::move(object)}});
  if (!written) return std::unexpected(written.error().text);
  return {};
}

// Uses up an id but registers no slot, so the dispatcher drops any answer that comes for it.
Result<void> MorvantaClient::write_request_without_reply(std::string_view method, std::optional<Json> params) {
  const std::uint64_t id = next_id_.fetch_add(1);
  auto written = write_request(process_, id, method, params);
  if (!written) return std::unexpected(written.error().text);
  return {};
}

runtime::BroadcastReceiver<MorvantaEvent> MorvantaClient::subscribe_events() { return events_.subscribe(); }

runtime::Receiver<MorvantaEvent> MorvantaClient::subscribe_events_lossless() { return events_.subscribe_lossless(); }

std::optional<runtime::Receiver<ServerRequest>> MorvantaClient::take_server_requests() {
  auto slot = server_requests_.lock();
  // Moving out of an optional leaves it engaged, so without the reset a second call would hand out
  // an emptied receiver. With it the first caller gets the requests and later ones get nothing.
  std::optional<runtime::Receiver<ServerRequest>> taken = std::move(*slot);
  slot->reset();
  return taken;
}

}  // namespace velquor::morvanta
