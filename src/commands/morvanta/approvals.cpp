/*
 * Lists the engine's pending requests and sends the user's answers and interrupts back to it. An
 * answer carries the request id and the generation of the engine that asked, and both must fit the
 * running engine before anything is written to it. Approvals are also recorded in the
 * conversation's rollout. A request leaves the pending table after a successful answer or when its
 * conversation is interrupted.
 */
#include <fmt/format.h>

#include "commands/morvanta/common.hpp"
#include "commands/morvanta/pending_requests.hpp"
#include "commands/morvanta/sessions.hpp"
#include "morvanta/client.hpp"
#include "morvanta/rollout.hpp"
#include "utils/log.hpp"

namespace velquor::commands::morvanta {
namespace {

using Json = nlohmann::json;
namespace engine = velquor::morvanta;

// Shared by the early check in morvanta_respond_approval and by refuse_foreign_request, so the
// page sees the same text from both.
std::string no_longer_answerable(std::uint64_t request_id) {
  return fmt::format("Engine request {} belongs to a Morvanta engine that is no longer running", request_id);
}

// An answer for the engine of `generation` reaches only a request of that engine while it runs:
// the engine running now numbers its own requests from 1 again, so the same id may name a
// request of its own. An id that is not pending and was last filed by an engine that has left
// the slot is refused too.
std::optional<std::string> refuse_foreign_request(MorvantaState& state, std::uint64_t request_id,
                                                  std::uint64_t generation) {
  // Both callers hold the client slot from this check until the answer is written. An answer for
  // generation 1 while the running engine is generation 2 stops here, before either table is
  // looked at.
  if (generation != state.engine_generation->load()) return no_longer_answerable(request_id);
  {
    auto pending = state.pending_requests->lock();
    // A pending entry settles the matter by itself; the origins are consulted only for ids that
    // are no longer pending.
    if (auto it = pending->find(request_id); it != pending->end()) {
      if (it->second.generation != generation) return no_longer_answerable(request_id);
      return std::nullopt;
    }
  }
  auto origins = state.request_origins->lock();
  auto it = origins->find(request_id);
  // For generation 2 and an id that is not pending, an origin of 1 is refused, while an origin of
  // 2 or none on record passes and is left to the client to answer.
  if (it == origins->end() || it->second == generation) return std::nullopt;
  return no_longer_answerable(request_id);
}

}  // namespace

CommandOutcome morvanta_list_approvals(MorvantaState& state) {
  const auto requests = snapshot_pending_requests(state);
  log::debug(kTarget, "[morvanta-command] approvals:list count={}", requests.size());
  // Starts as an array so that no pending requests gives an empty list; a default JSON value would
  // be null.
  Json list = Json::array();
  for (const auto& request : requests) list.push_back(pending_request_json(request));
  return list;
}

CommandOutcome morvanta_respond_approval(MorvantaState& state, std::uint64_t request_id, std::uint64_t generation,
                                         const std::string& decision) {
  log::debug(kTarget, "[morvanta-command] respond-approval:start request_id={} generation={} decision={}", request_id,
             generation, decision);
  // The request is copied out so the pending lock is free again before the rollout is written and
  // before the client slot is taken.
  std::optional<PendingRequest> request;
  {
    auto pending = state.pending_requests->lock();
    if (auto it = pending->find(request_id); it != pending->end()) request = it->second;
  }
  // A decision meant for another engine's request is neither recorded nor written.
  if (request && request->generation != generation) {
    log::debug(kTarget, "[morvanta-command] respond-approval:refused request_id={} generation={}", request_id,
               generation);
    return std::unexpected(no_longer_answerable(request_id));
  }
  // An id that is not pending leaves no record but still goes on to the client step, where its
  // generation is checked.
  if (request) {
    const std::string conversation = conversation_of_request(request->params);
    std::optional<std::string> path;
    // A request that names no conversation, or one whose rollout path is not known, is answered
    // without a record.
    if (!conversation.empty()) {
      auto paths = state.rollout_paths->lock();
      if (auto it = paths->find(conversation); it != paths->end()) path = it->second;
    }
    if (path) {
      // The record is written before the engine gets the decision, so it exists even when the
      // answer then fails. The timestamp is the millisecond count as a string.
      const Json record{
          {"payload",
           {{"decision", decision}, {"id", request->id}, {"method", request->method}, {"params", request->params}}},
          {"timestamp", std::to_string(now_millis())},
          {"type", "approval_decision"}};
      // A failed append is only logged; the engine is waiting for the decision, so the answer
      // still goes out.
      if (auto appended = engine::append_rollout_record(path, record); !appended) {
        log::warn(kTarget, "[morvanta-command] respond-approval: failed to persist decision to rollout: {}",
                  appended.error());
      }
    }
  }
  Result<void> answered;
  {
    auto slot = state.client->lock();
    if (!*slot) return std::unexpected(std::string(kNotStarted));
    // The earlier check ran without the slot, and the engine may have been replaced since, so the
    // generation is checked again under the same lock that covers the write.
    if (auto refused = refuse_foreign_request(state, request_id, generation)) return std::unexpected(*refused);
    answered = (*slot)->respond_approval(request_id, decision);
  }
  if (!answered) {
    log::debug(kTarget, "[morvanta-command] respond-approval:failed request_id={} error={}", request_id,
               answered.error());
    return std::unexpected(answered.error());
  }
  // Reached only after a successful answer; on a failure the code above returns first and does not
  // drop the request here.
  forget_pending_request(state, request_id, generation);
  log::debug(kTarget, "[morvanta-command] respond-approval:done request_id={}", request_id);
  return Json(nullptr);
}

// Follows the same path as an approval, with the check and the write under one slot lock, but
// writes nothing to the rollout.
CommandOutcome morvanta_respond_user_input(MorvantaState& state, std::uint64_t request_id, std::uint64_t generation,
                                           const std::map<std::string, std::string>& answers) {
  log::debug(kTarget, "[morvanta-command] respond-user-input:start request_id={} generation={}", request_id,
             generation);
  Result<void> answered;
  {
    auto slot = state.client->lock();
    if (!*slot) return std::unexpected(std::string(kNotStarted));
    if (auto refused = refuse_foreign_request(state, request_id, generation)) return std::unexpected(*refused);
    answered = (*slot)->respond_user_input(request_id, answers);
  }
  if (!answered) {
    log::debug(kTarget, "[morvanta-command] respond-user-input:failed request_id={} error={}", request_id,
               answered.error());
    return std::unexpected(answered.error());
  }
  forget_pending_request(state, request_id, generation);
  log::debug(kTarget, "[morvanta-command] respond-user-input:done request_id={}", request_id);
  return Json(nullptr);
}

// Asks the engine to stop the conversation without waiting for a reply. The result of the write is
// ignored, so the command answers null whenever an engine is in the slot.
CommandOutcome morvanta_interrupt(MorvantaState& state, const std::string& session_id) {
  log::debug(kTarget, "[morvanta-command] interrupt:start session={}", session_id);
  {
    auto slot = state.client->lock();
    if (!*slot) return std::unexpected(std::string(kNotStarted));
    (*slot)->note_stop_asked(session_id);
    (void)(*slot)->write_request_without_reply("interruptConversation", Json{{"conversationId", session_id}});
  }
  // Runs after the slot is released and walks a snapshot, so dropping entries does not disturb the
  // loop. Requests of other conversations stay pending.
  for (const auto& request : snapshot_pending_requests(state)) {
    if (conversation_of_request(request.params) == session_id) forget_pending_request(state, request.id);
  }
  log::debug(kTarget, "[morvanta-command] interrupt:done session={}", session_id);
  return Json(nullptr);
}

}  // namespace velquor::commands::morvanta
