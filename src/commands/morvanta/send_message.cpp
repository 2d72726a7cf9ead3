/*
 * Starts a user turn in an engine conversation and keeps the local records of it in step. Control
 * runs in a fixed order: find the working directory, ask whether this submission was made before,
 * take a checkpoint of the rollout file, record the attempt, then register the turn and send the
 * request. The client guard is held from the start to the return, while the maps of directories
 * and rollout paths are locked briefly for a lookup. A request the engine refuses puts the earlier
 * turn entry back.
 */
#include "commands/morvanta/send_message.hpp"

#include <sys/stat.h>

#include "utils/result.hpp"
#include "commands/morvanta/common.hpp"
#include "commands/morvanta/expert_submission.hpp"
#include "commands/morvanta/session_dirs.hpp"
#include "morvanta/client.hpp"
#include "morvanta/methods.hpp"
#include "morvanta/rollout.hpp"
#include "morvanta/turn_lifecycle.hpp"
#include "utils/log.hpp"

namespace velquor::commands::morvanta {

using Json = nlohmann::json;
namespace engine = velquor::morvanta;

CommandOutcome morvanta_send_message(MorvantaState& state, const SendMessageRequest& request) {
  const std::string& session = request.session_id;
  log::debug(kTarget, "[morvanta-command] send-message:start session={} part_count={}", session, request.parts.size());
  // Logs the error before returning it; returns that bypass this helper leave no "failed" line in
  // the log.
  auto failed = [&](const std::string& error) -> CommandOutcome {
    log::debug(kTarget, "[morvanta-command] send-message:failed session={} error={}", session, error);
    return std::unexpected(error);
  };
  // The guard lives until the return, so another send through the same lock waits until this one
  // has its outcome.
  auto slot = state.client->lock();
  if (!*slot) return std::unexpected(std::string(kNotStarted));
  auto& client = **slot;
  // An engine that is gone takes no turn; nothing of the send is recorded.
  if (client.is_closed()) return failed(engine::kProcessClosed);

  std::optional<std::string> working;
  {
    // The block drops this guard before the fallback below locks the same map again to store its
    // entry.
    auto dirs = state.runtime_dirs->lock();
    if (auto it = dirs->find(session); it != dirs->end()) working = it->second;
  }
  if (!working) {
    // The fallback name is derived from the session id, so a repeat yields the same directory;
    // storing it lets the next send find it in the map.
    auto legacy = TRY(legacy_session_directory(state.session_root, session));
    state.runtime_dirs->lock()->insert_or_assign(session, legacy);
    working = legacy;
  }
  std::string model = configured_model();
  const std::string digest = submission_digest(request.parts, request.layout, request.expert_display);
  auto decision = TRY(check_expert_submission(state, session, request.expert_configuration_id, digest));
  // A repeated submission ends as a success with null, before a checkpoint is taken or a turn
  // registered.
  if (decision.kind == SubmissionDecision::Kind::AlreadySubmitted) return Json(nullptr);
  if (decision.kind == SubmissionDecision::Kind::UnderExpert) model = decision.model;

  std::optional<std::string> rollout;
  {
    auto paths = state.rollout_paths->lock();
    if (auto it = paths->find(session); it != paths->end()) rollout = it->second;
  }
  if (!rollout) return std::unexpected(std::string("Conversation history path is missing"));
  if (engine::is_turn_active(client.lifecycle(), session)) {
    return std::unexpected(std::string("A task is already active in this conversation"));
  }
  if (auto previous = engine::interrupt_and_wait(client, session); !previous) {
    return std::unexpected(previous.error());
  }
  struct stat info {};
  if (::stat(rollout->c_str(), &info) != 0) return std::unexpected(errno_text(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(std::string("Invalid conversation history file"));
  // The size is read after the interrupt has returned: with 5,000 bytes in the file the offset is
  // 5000, and records appended afterwards start there.
  const engine::HistoryCheckpoint checkpoint{*rollout, static_cast<std::uint64_t>(info.st_size)};

  const auto context = expert_run_context_of(state, session);
  // With an expert context the attempt is recorded at the checkpoint offset; without one the
  // session must pass the no-expert-history check. An error on either path stops the send before
  // registration.
  if (context) {
    if (auto recorded = record_expert_attempt(state, session, *context, request.expert_display, checkpoint.offset);
        !recorded) {
      return std::unexpected(recorded.error());
    }
  } else if (auto clean = require_no_expert_history(state, session); !clean) {
    return std::unexpected(clean.error());
  }

  // Input items are built against the bound workspace folder when there is one, while the turn
  // itself still gets the working directory.
  std::optional<std::string> bound;
  {
    auto dirs = state.workspace_dirs->lock();
    if (auto it = dirs->find(session); it != dirs->end()) bound = it->second;
  }
  engine::SendUserTurnParams params{session,
                                    input_items_of(request.parts, bound.value_or(*working)),
                                    *working,
                                    "on-request",
                                    Json{{"mode", "danger-full-access"}},
                                    model,
                                    std::nullopt,
                                    "auto"};
  // Marked before the request goes out, so a send whose answer never comes is already noted as
  // unconfirmed.
  mark_submission_unconfirmed(state, session, digest);

  // Must precede registration: a later snapshot would hold the new pending turn, and restoring it
  // would undo nothing.
  const auto previous_entry = engine::turn_entry_snapshot(client.lifecycle(), session);
  Json encoded;
  try {
    // Encoding comes before registration, so a JSON exception returns with the lifecycle entry
    // untouched.
    encoded = engine::send_user_turn_params_to_value(params);
  } catch (const Json::exception& e) {
    return failed(e.what());
  }
  if (auto registered = engine::register_pending_turn(client.lifecycle(), session, context, checkpoint); !registered) {
    return failed(registered.error());
  }
  auto accepted = client.send_request("sendUserTurn", std::move(encoded));
  if (!accepted) {
    // Only a refusal by the engine, or the engine's end, takes the turn back: after a lost
    // connection to a running engine the outcome is unknown and the conversation stays busy.
    if (accepted.error().kind == engine::RequestError::Kind::Engine || client.is_closed()) {
      engine::restore_pending_turn_entry(client.lifecycle(), session, previous_entry);
    }
    return failed(engine::request_outcome(accepted.error()));
  }
  if (context) {
    if (auto marked = mark_attempt_accepted(state, session, context->configuration_id); !marked) {
      return std::unexpected(marked.error());
    }
    mark_submission_submitted(state, session);
  }
  // Reached only once the engine has accepted the turn; null or another non-object layout is
  // skipped.
  if (request.layout.is_object()) {
    Json layout = request.layout;
    // Set on the copy, replacing a "type" the caller may have sent.
    layout["type"] = "velquor_user_message_layout";
    std::optional<std::string> path;
    {
      auto paths = state.rollout_paths->lock();
      if (auto it = paths->find(session); it != paths->end()) path = it->second;
    }
    if (path) {
      const Json record{
          {"payload", std::move(layout)}, {"timestamp", std::to_string(now_millis())}, {"type", "event_msg"}};
      // The turn is already accepted, so a failed append is logged and the send still succeeds.
      if (auto appended = engine::append_rollout_record(path, record); !appended) {
        log::warn(kTarget, "[morvanta-command] send-message: failed to persist prompt layout session={} error={}",
                  session, appended.error());
      }
    }
  }
  log::debug(kTarget, "[morvanta-command] send-message:done session={}", session);
  return Json(nullptr);
}

}  // namespace velquor::commands::morvanta
