/*
 * Stops a session's task with the client slot locked from the first check to the last write, so
 * the engine cannot be swapped out of the slot midway. An internal stop is written to the expert
 * history before the interrupt, so a failed save returns with the task not interrupted. A user
 * stop is written after the task has ended and its pending requests were rejected, so a failed
 * save there is reported as a stopped task whose cancellation was not kept.
 */
#include "commands/morvanta/common.hpp"
#include "utils/result.hpp"
#include "commands/morvanta/pending_requests.hpp"
#include "commands/morvanta/relays.hpp"
#include "commands/morvanta/sessions.hpp"
#include "morvanta/client.hpp"
#include "morvanta/turn_lifecycle.hpp"
#include "utils/log.hpp"

namespace velquor::commands::morvanta {
namespace {

constexpr const char* kCancellationNotSaved =
    "任务已停止，但取消状态未能保存。请重试停止，否则重启后旧任务可能自动恢复。";

bool is_damaged_history_error(const std::string& error) {
  return error == "Expert history is damaged; it was not overwritten" || error == "Expert history identity mismatch";
}

Result<void> record_internal_stop(MorvantaState& state, const std::string& session_id) {
  auto& store = *state.expert_history;
  auto lock = store.acquire();
  auto loaded = TRY(store.load_existing(session_id));
  auto& history = loaded;
  if (history.attempts.empty()) return std::unexpected(std::string("Expert task has not been submitted"));
  history.attempts.back().internal_stop = true;
  return store.save(history);
}

Result<void> record_user_stop(MorvantaState& state, const std::string& session_id) {
  auto& store = *state.expert_history;
  std::optional<std::string> failure;
  {
    auto lock = store.acquire();
    auto loaded = store.load(session_id);
    // Damaged history counts as success: the task has already ended by now, and a retry would meet
    // the same file. It is logged and left unwritten.
    if (!loaded && is_damaged_history_error(loaded.error())) {
      log::warn(kHistoryTarget, "[expert] user-stop:history-damaged session={} error={}", session_id, loaded.error());
      return {};
    }
    if (!loaded) {
      failure = loaded.error();
    } else if (!*loaded) {
      return {};
    } else {
      auto& history = **loaded;
      if (!history.attempts.empty()) {
        auto& last = history.attempts.back();
        // The user's stop replaces an internal mark left on the same attempt by an earlier stop.
        last.internal_stop = false;
        if (last.choice) last.choice->cancelled = true;
      }
      if (auto saved = store.save(history); !saved) failure = saved.error();
    }
  }
  if (!failure) return {};
  log::warn(kHistoryTarget, "[expert] user-stop:cancellation-not-saved session={} error={}", session_id, *failure);
  return std::unexpected(std::string(kCancellationNotSaved));
}

}  // namespace

CommandOutcome morvanta_stop_and_wait(MorvantaState& state, const std::string& session_id, bool internal) {
  auto slot = state.client->lock();
  if (!*slot) return std::unexpected(std::string(kNotStarted));
  auto& client = **slot;
  client.note_stop_asked(session_id);
  if (internal) {
    TRY(record_internal_stop(state, session_id));
  }
  if (auto stopped = velquor::morvanta::interrupt_and_wait(client, session_id); !stopped) {
    return std::unexpected(stopped.error());
  }
  for (const auto& request : snapshot_pending_requests(state)) {
    if (conversation_of_request(request.params) != session_id) continue;
    // Rejected first, forgotten second: if the engine call fails, the request stays pending and
    // the function returns before the user stop is recorded.
    TRY(reject_engine_request(client, request.id, request.method));
    forget_pending_request(state, request.id);
  }
  if (internal) return nlohmann::json(nullptr);
  TRY(record_user_stop(state, session_id));
  return nlohmann::json(nullptr);
}

}  // namespace velquor::commands::morvanta
