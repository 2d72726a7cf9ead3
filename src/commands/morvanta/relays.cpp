#include "commands/morvanta/relays.hpp"

#include <optional>
#include <set>

#include "commands/morvanta/common.hpp"
#include "commands/morvanta/pending_requests.hpp"
#include "experts/records.hpp"
#include "morvanta/client.hpp"
#include "morvanta/rollout.hpp"
#include "morvanta/turn_lifecycle.hpp"
#include "utils/log.hpp"

namespace velquor::commands::morvanta {

using velquor::morvanta::MorvantaEvent;
using velquor::morvanta::ServerRequest;

nlohmann::ordered_json morvanta_event_payload(const MorvantaEvent& event) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  if (event.expert_context) payload["expertContext"] = experts::to_json(*event.expert_context);
  payload["conversationId"] = event.conversation_id;
  payload["turnId"] = event.turn_id;
  payload["msg"] = event.msg;
  return payload;
}

std::vector<nlohmann::json> window_messages(const nlohmann::json& msg) {
  static const std::set<std::string, std::less<>> appended = {"agent_message_content_delta", "agent_reasoning_delta",
                                                              "reasoning_content_delta", "reasoning_raw_content_delta",
                                                              "agent_reasoning_raw_content_delta"};
  const auto delta = string_member(msg, "delta");
  if (!delta || delta->size() <= kWindowDeltaBytes || !appended.contains(msg_type(msg))) return {msg};
  // The other members are copied into each piece; the delta itself only piece by piece.
  nlohmann::json rest = msg;
  rest.erase("delta");
  std::vector<nlohmann::json> pieces;
  for (std::size_t from = 0; from < delta->size();) {
    std::size_t to = std::min(delta->size(), from + kWindowDeltaBytes);
    // Back off the continuation bytes of a character that the cut would split.
    while (to < delta->size() && to > from + 1 && (static_cast<unsigned char>((*delta)[to]) & 0xC0) == 0x80) --to;
    nlohmann::json piece = rest;
    piece["delta"] = delta->substr(from, to - from);
    pieces.push_back(std::move(piece));
    from = to;
  }
  return pieces;
}

bool is_terminal_error(const nlohmann::json& msg) {
  const std::string type = msg_type(msg);
  if (type == "error") return true;
  if (type != "stream_error") return false;
  auto message = string_member(msg, "message");
  return !(message && (message->starts_with("Retrying...") || message->starts_with("Reconnecting...")));
}

namespace {

struct UnendedTurn {
  std::string turn_id;
  std::optional<std::string> rollout_path;
};

// The end of a turn its engine never ended, written into the rollout so that the history
// shows what the window showed: a turn whose stop the program asked ends as stopped; any
// other turn (of an engine that died, or that the program closed without being asked to
// stop that turn: a wedged engine replaced, a sign-out, a quit) ends with the connection's
// failure, as cut off. Both are marked as the program's own records: the engine never ended
// the turn, so a reader that asks how the engine ended it (an expert attempt's outcome)
// passes them over.
void record_unended_turn(const std::string& conversation, const UnendedTurn& turn, bool stopped) {
  if (!turn.rollout_path) return;
  nlohmann::json record{
      {"conversationId", conversation}, {"debugSource", "velquor_host"}, {"timestamp", std::to_string(now_millis())},
      {"turnId", turn.turn_id},         {"type", "event_msg"},           {velquor::morvanta::kUnendedTurnMember, true}};
  if (stopped) {
    record["payload"] = {{"reason", "interrupted"}, {"type", "turn_aborted"}};
  } else {
    record["payload"] = {{"message", "Morvanta connection closed"}, {"type", "error"}};
  }
  if (auto appended = velquor::morvanta::append_rollout_record(turn.rollout_path, record); !appended) {
    log::error(kTarget, "[morvanta-rollout-debug] unended turn not recorded session={} error={}", conversation,
               appended.error());
  }
}

// Keeps a request shown to the person in its conversation's rollout, beside the decisions
// recorded there, so that the history knows what was asked; with `refusal`, the program's
// own answer to an approval follows it as its decision.
void record_asked_request(const runtime::Shared<std::map<std::string, std::string>, AsyncMutex>& rollout_paths,
                          const std::string& conversation, const PendingRequest& request,
                          std::optional<std::string> refusal = std::nullopt) {
  if (!rollout_paths || conversation.empty()) return;
  std::optional<std::string> path;
  {
    auto paths = rollout_paths->lock();
    if (auto it = paths->find(conversation); it != paths->end()) path = it->second;
  }
  if (!path) return;
  const nlohmann::json record{{"payload", pending_request_json(request)},
                              {"timestamp", std::to_string(now_millis())},
                              {"type", "approval_request"}};
  if (auto appended = velquor::morvanta::append_rollout_record(path, record); !appended) {
    log::warn(kTarget, "[morvanta-command] approval:not-recorded id={} session={} error={}", request.id, conversation,
              appended.error());
  }
  if (!refusal || request.method == "requestUserInput") return;
  const nlohmann::json decision{
      {"payload", {{"decision", *refusal}, {"id", request.id}, {"method", request.method}, {"params", request.params}}},
      {"timestamp", std::to_string(now_millis())},
      {"type", "approval_decision"}};
  if (auto appended = velquor::morvanta::append_rollout_record(path, decision); !appended) {
    log::warn(kTarget, "[morvanta-command] approval:refusal-not-recorded id={} error={}", request.id, appended.error());
  }
}

}  // namespace

void relay_engine_events(AppHandle& app, runtime::Receiver<MorvantaEvent> events,
                         runtime::Shared<std::set<std::string>, AsyncMutex> background_conversations,
                         runtime::Shared<std::map<std::string, std::string>, AsyncMutex> rollout_paths,
                         std::shared_ptr<const std::atomic<bool>> closed_by_program, std::uint64_t generation,
                         runtime::Shared<std::set<std::string>> stops_asked) {
  // The turns started and not yet ended, with the rollout each writes to (the paths are
  // forgotten when the engine stops, before this relay hears of its end).
  std::map<std::string, UnendedTurn> unended;
  while (auto event = events.recv()) {
    if (background_conversations->lock()->contains(event->conversation_id)) continue;
    const std::string kind = msg_type(event->msg);
    if (kind == "task_started" && !event->conversation_id.empty()) {
      UnendedTurn turn{event->turn_id, std::nullopt};
      {
        auto paths = rollout_paths->lock();
        if (auto it = paths->find(event->conversation_id); it != paths->end()) turn.rollout_path = it->second;
      }
      unended[event->conversation_id] = std::move(turn);
    } else if (kind == "task_complete" || kind == "turn_aborted") {
      unended.erase(event->conversation_id);
    }
    if (is_terminal_error(event->msg)) {
      std::optional<std::string> path;
      {
        auto paths = rollout_paths->lock();
        if (auto it = paths->find(event->conversation_id); it != paths->end()) path = it->second;
      }
      const std::string type = msg_type(event->msg);
      if (!path) {
        if (!event->conversation_id.empty()) {
          log::error(kTarget, "[morvanta-rollout-debug] missing rollout path session={} type={}",
                     event->conversation_id, type);
        }
      } else {
        const nlohmann::json record{
            {"conversationId", event->conversation_id},  {"debugSource", "velquor_host"}, {"payload", event->msg},
            {"timestamp", std::to_string(now_millis())}, {"turnId", event->turn_id},      {"type", "event_msg"}};
        if (auto appended = velquor::morvanta::append_rollout_record(path, record); !appended) {
          log::error(kTarget, "[morvanta-rollout-debug] failed session={} type={} path={} error={}",
                     event->conversation_id, type, *path, appended.error());
        }
      }
    }
    if (event->msg.contains("delta")) {
      for (auto& piece : window_messages(event->msg)) {
        const MorvantaEvent part{event->expert_context, event->conversation_id, event->turn_id, std::move(piece)};
        app.emit_ordered(kEventName, morvanta_event_payload(part));
      }
    } else {
      app.emit_ordered(kEventName, morvanta_event_payload(*event));
    }
  }
  // The flag outlives the client, which a stop or a newer start may have released by now.
  const bool gone_by_itself = closed_by_program && !closed_by_program->load();
  for (const auto& [conversation, turn] : unended) {
    const bool stop_asked = stops_asked && stops_asked->lock()->contains(conversation);
    record_unended_turn(conversation, turn, !gone_by_itself && stop_asked);
  }
  if (gone_by_itself) {
    log::warn(kTarget, "[morvanta-command] engine-events-ended without a stop: the engine is gone");
    app.emit_ordered(kDisconnectedEventName, nlohmann::ordered_json{{"generation", generation}});
  }
}

Result<void> reject_engine_request(MorvantaClient& client, std::uint64_t id, const std::string& method) {
  if (method == "requestUserInput") return client.respond_user_input(id, {});
  return client.respond_approval(id, "denied");
}

Result<void> reject_server_request(const std::weak_ptr<MorvantaClient>& client, const ServerRequest& request) {
  auto engine = client.lock();
  if (!engine) return std::unexpected(std::string(kNotStarted));
  return reject_engine_request(*engine, request.id, request.method);
}

void relay_approval_requests(ApprovalRelay relay) {
  while (auto request = relay.requests.recv()) {
    const std::string session = conversation_of_request(request->params);
    if (relay.background_conversations->lock()->contains(session)) {
      log::warn(kTarget, "[morvanta-command] approval:rejecting-background id={} method={} session={}", request->id,
                request->method, session);
      if (auto rejected = reject_server_request(relay.client, *request); rejected) {
        log::debug(kTarget, "[morvanta-command] approval:rejected-background id={} method={} session={}", request->id,
                   request->method, session);
      } else {
        log::warn(kTarget, "[morvanta-command] approval:reject-background-failed id={} method={} session={} error={}",
                  request->id, request->method, session, rejected.error());
      }
      continue;
    }
    PendingRequest pending{request->id, request->method, request->params, request->running_turn, relay.generation};
    if (request->cut) {
      // Too long to show whole: nobody could judge what it asks. The engine hears a refusal and
      // goes on (or fails the turn in its own words); the window hears what was refused.
      log::warn(kTarget, "[morvanta-command] approval:refusing-too-long id={} method={} session={}", request->id,
                request->method, session);
      if (auto rejected = reject_server_request(relay.client, *request); !rejected) {
        log::warn(kTarget, "[morvanta-command] approval:refuse-too-long-failed id={} error={}", request->id,
                  rejected.error());
      }
      record_asked_request(relay.rollout_paths, session, pending, "denied");
      relay.app->emit(kRefusedRequestEventName, pending_request_json(pending));
      continue;
    }
    log::debug(kTarget, "[morvanta-command] approval:asked id={} method={} session={}", request->id, request->method,
               session);
    enum class Outcome { Filed, Stale, Dropped } outcome = Outcome::Filed;
    {
      auto requests = relay.pending_requests->lock();
      if (request->running_turn) {
        auto now = velquor::morvanta::running_turn_of(*relay.lifecycle, session);
        if (!now || now->entry_seq != request->running_turn->entry_seq ||
            now->turn_id != request->running_turn->turn_id) {
          outcome = Outcome::Stale;
        }
      }
      // Once the engine has left the slot (a stop or a new start) its requests are not filed.
      if (outcome == Outcome::Filed && relay.current_generation->load() != relay.generation) outcome = Outcome::Dropped;
      if (outcome == Outcome::Filed) {
        (*requests)[request->id] = pending;
        relay.request_origins->lock()->insert_or_assign(request->id, relay.generation);
      }
    }
    if (outcome == Outcome::Stale) {
      if (auto rejected = reject_server_request(relay.client, *request); !rejected) {
        log::warn(kTarget, "[morvanta-command] reject-stale-request id={} error={}", request->id, rejected.error());
      }
      continue;
    }
    if (outcome == Outcome::Dropped) {
      log::warn(kTarget, "[morvanta-command] approval:dropped-stopped-engine id={} method={} session={}", request->id,
                request->method, session);
      continue;
    }
    record_asked_request(relay.rollout_paths, session, pending);
    relay.app->emit(kApprovalEventName, pending_request_json(pending));
  }
}

}  // namespace velquor::commands::morvanta
