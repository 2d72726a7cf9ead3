#include "morvanta/client.hpp"

#include <thread>

#include "utils/result.hpp"
#include "morvanta_binary/morvanta_binary.hpp"
#include "runtime/job_boundary.hpp"
#include "utils/log.hpp"

namespace velquor::morvanta {

namespace {

constexpr const char* kRequestMethods[] = {"execCommandApproval", "applyPatchApproval", "requestUserInput"};

bool is_request_method(const std::string& method) {
  for (const char* known : kRequestMethods) {
    if (method == known) return true;
  }
  return false;
}

void fail_all(PendingMap& pending, const std::string& text) {
  for (auto& [id, slot] : pending) slot.send(std::unexpected(RequestError::connection(text)));
  pending.clear();
}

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

std::optional<ReplySlot> take_pending_request(PendingMap& pending, std::uint64_t id) {
  auto it = pending.find(id);
  if (it == pending.end()) return std::nullopt;
  std::optional<ReplySlot> slot(std::move(it->second));
  pending.erase(it);
  return slot;
}

void run_client_reader(runtime::Receiver<IncomingMessage> queue, SharedPending pending,
                       runtime::BroadcastSender<MorvantaEvent> events, runtime::Sender<ServerRequest> server_requests,
                       std::shared_ptr<TurnLifecycle> lifecycle, std::shared_ptr<EngineInput> input,
                       std::shared_ptr<std::atomic<bool>> closed) {
  while (auto message = queue.recv()) {
    std::visit(
        [&](auto& m) {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, ResponseMessage>) {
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
                                  running_turn_of(*lifecycle, conversation)};
            if (!server_requests.send(std::move(request))) {
              refuse_request(*input, closed, m.id, "No handler for request: " + m.method);
            }
          } else {
            if (!m.method.starts_with("morvanta/event/") || !m.params) return;
            MorvantaEvent event;
            event.msg = nullptr;
            if (m.params->is_object()) {
              const Json& params = *m.params;
              if (auto it = params.find("conversationId"); it != params.end() && it->is_string()) {
                event.conversation_id = it->get<std::string>();
              }
              if (auto it = params.find("id"); it != params.end() && it->is_string())
                event.turn_id = it->get<std::string>();
              if (auto it = params.find("msg"); it != params.end()) event.msg = *it;
            }
            if (!event.conversation_id.empty() && !event.turn_id.empty() && event.msg.is_object()) {
              auto type = event.msg.find("type");
              if (type != event.msg.end() && type->is_string()) {
                if (auto task = task_event_of(type->get<std::string>())) {
                  lifecycle->apply_event(event.conversation_id, *task, event.turn_id, event.msg);
                }
              }
            }
            if (auto entry = turn_entry_snapshot(*lifecycle, event.conversation_id)) {
              const auto kind = entry->state.kind;
              if ((kind == TurnState::Kind::Running || kind == TurnState::Kind::Finished) &&
                  entry->state.turn_id == event.turn_id) {
                event.expert_context = std::move(entry->expert_context);
              }
            }
            events.send(event);
          }
        },
        *message);
  }
  fail_all(*pending->lock(), "Morvanta connection closed");
}

std::shared_ptr<MorvantaClient> wire_client(SpawnedProcess spawned) {
  auto client = std::make_shared<MorvantaClient>();
  client->process = std::move(spawned.process);
  client->events = runtime::BroadcastSender<MorvantaEvent>::create(kEventCapacity);
  auto [request_tx, request_rx] = runtime::make_channel<ServerRequest>();
  *client->server_requests.lock() = std::move(request_rx);
  runtime::spawn_thread("morvanta-client", [queue = std::move(spawned.incoming), pending = client->pending,
                                            events = client->events, requests = std::move(request_tx),
                                            lifecycle = client->lifecycle, input = client->process.stdin_writer,
                                            closed = client->process.closed, done = client->dispatcher_done]() mutable {
    run_client_reader(std::move(queue), std::move(pending), std::move(events), std::move(requests),
                      std::move(lifecycle), std::move(input), std::move(closed));
    done->store(true);
  });
  return client;
}

Result<std::shared_ptr<MorvantaClient>> spawn_client(const std::vector<std::pair<std::string, std::string>>& env,
                                                     const SpawnOptions& options) {
  auto path = TRY(morvanta_binary::locate_engine_binary(options.engine_dir));
  TRY(morvanta_binary::verify_engine_binary(path, options.version_timeout));
  auto spawned = TRY(spawn_process(path, env, options.read_login_record));
  return wire_client(std::move(spawned));
}

void close_client(MorvantaClient& client, const CloseOptions& options) {
  fail_all(*client.pending->lock(), "morvanta client is closing");
  client.listeners.lock()->clear();
  log::info(kProcessTarget, "[morvanta-process] close:start");
  client.process.closed->exchange(true);
  // The child goes first: a write blocked on a full pipe then fails and frees the input.
  {
    std::unique_lock child_lock(*client.process.child_mutex);
    if (client.process.child && !client.process.child->has_exited()) client.process.child->kill();
  }
  if (client.process.stdin_writer && !client.process.stdin_writer->wait_idle(options.input_wait)) {
    log::warn(kProcessTarget, "[morvanta-process] close: a write to the engine is still blocked; going on");
  }
  {
    std::unique_lock child_lock(*client.process.child_mutex);
    if (client.process.child && !client.process.child->wait_for(options.exit_wait)) {
      log::warn(kProcessTarget, "[morvanta-process] close: the engine did not exit within {} ms; going on",
                options.exit_wait.count());
    }
    log::info(kProcessTarget, "[morvanta-process] close:done");
  }
}

ReplyOutcome send_request(MorvantaClient& client, std::string_view method, std::optional<Json> params,
                          std::optional<std::chrono::milliseconds> timeout, std::optional<Clock::time_point> deadline) {
  const std::uint64_t id = client.next_id.fetch_add(1);
  auto [slot, reply] = runtime::make_oneshot<ReplyOutcome>();
  client.pending->lock()->emplace(id, std::move(slot));
  if (timeout) {
    const auto by_timeout = Clock::now() + *timeout;
    deadline = deadline ? std::min(*deadline, by_timeout) : by_timeout;
  }
  ReplyOutcome outcome = [&]() -> ReplyOutcome {
    if (auto written = write_request(client.process, id, method, params, deadline); !written) {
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
  take_pending_request(*client.pending->lock(), id);
  return outcome;
}

Result<Json> call_method(MorvantaClient& client, std::string_view method, std::optional<Json> params) {
  auto outcome = send_request(client, method, std::move(params));
  if (!outcome) return std::unexpected(request_outcome(outcome.error()));
  return std::move(*outcome);
}

namespace {

Result<void> answer(MorvantaClient& client, std::uint64_t id, const Json& result) {
  auto written = write_response(client.process, id, result);
  if (!written) return std::unexpected(written.error().text);
  return {};
}

}  // namespace

Result<void> respond_approval(MorvantaClient& client, std::uint64_t request_id, const std::string& decision) {
  return answer(client, request_id, Json{{"decision", decision}});
}

Result<void> respond_user_input(MorvantaClient& client, std::uint64_t request_id,
                                const std::map<std::string, std::string>& answers) {
  Json object = Json::object();
  for (const auto& [question, text] : answers) object[question] = text;
  return answer(client, request_id, Json{{"answers", std::move(object)}});
}

Result<void> write_request_without_reply(MorvantaClient& client, std::string_view method, std::optional<Json> params) {
  const std::uint64_t id = client.next_id.fetch_add(1);
  auto written = write_request(client.process, id, method, params);
  if (!written) return std::unexpected(written.error().text);
  return {};
}

runtime::BroadcastReceiver<MorvantaEvent> subscribe_events(MorvantaClient& client) { return client.events.subscribe(); }

runtime::Receiver<MorvantaEvent> subscribe_events_lossless(MorvantaClient& client) {
  return client.events.subscribe_lossless();
}

std::optional<runtime::Receiver<ServerRequest>> take_server_requests(MorvantaClient& client) {
  auto slot = client.server_requests.lock();
  std::optional<runtime::Receiver<ServerRequest>> taken = std::move(*slot);
  slot->reset();
  return taken;
}

}  // namespace velquor::morvanta
