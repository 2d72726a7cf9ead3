// Reading a session's expert history and the bound expert's definition, and storing the
// recommendation policy the window computed.
#include <algorithm>

#include "commands/morvanta/common.hpp"
#include "commands/morvanta/expert_commands.hpp"
#include "expert_history/store.hpp"

namespace velquor::commands::morvanta {
namespace {

// A record's compact text as the answer value (the page reads members by name).
Result<Json> answer_of(Result<std::string> compact) {
  if (!compact) return std::unexpected(std::move(compact.error()));
  // With exceptions switched off, a parse failure comes back as a discarded value, which the next
  // line turns into an error text.
  auto value = Json::parse(*compact, nullptr, false);
  if (value.is_discarded()) return std::unexpected(std::string("the compact record is not JSON text"));
  return value;
}

}  // namespace

Result<std::optional<expert_history::ExpertSessionHistory>> load_session_expert_history(MorvantaState& state,
                                                                                        const std::string& session_id) {
  auto loaded = TRY(expert_history::load_expert_history_locked(*state.expert_history, session_id));
  // A session without a stored history ends here, before the path check, so it needs no recorded
  // path.
  if (!loaded) return std::nullopt;
  auto paths = state.rollout_paths->lock();
  auto it = paths->find(session_id);
  // clear_session_state empties this map, so after an engine start or stop a stored history cannot
  // be read until the session's path is recorded again.
  if (it == paths->end()) {
    return std::unexpected(std::string("Conversation history path is missing; reload the session list"));
  }
  if (it->second != loaded->rollout_path)
    return std::unexpected(std::string("Expert conversation history path changed"));
  return loaded;
}

CommandOutcome morvanta_expert_history(MorvantaState& state, const std::string& session_id) {
  auto loaded = TRY(load_session_expert_history(state, session_id));
  if (!loaded) return Json(nullptr);
  return answer_of(expert_history::to_compact_json(*loaded));
}

CommandOutcome morvanta_expert_definition(MorvantaState& state, expert_skills::ExpertSkillsState& skills,
                                          const std::string& session_id) {
  auto loaded = TRY(load_session_expert_history(state, session_id));
  if (!loaded || loaded->attempts.empty() || !loaded->attempts.back().context.expert) return Json(nullptr);
  const std::string id = loaded->attempts.back().context.expert->id;
  std::optional<experts::Expert> found;
  {
    // The catalog's lock covers only the search. The match is copied out, so writing it as JSON
    // below needs no lock; a catalog that is not prepared gives null, not an error.
    auto catalog = skills.lock();
    if (!catalog->has_value()) return Json(nullptr);
    for (const auto& expert : **catalog) {
      if (expert.id == id) {
        found = expert;
        break;
      }
    }
  }
  if (!found) return Json(nullptr);
  return answer_of(experts::to_compact_json(*found));
}

bool is_acceptable_policy(const expert_history::RecommendationPolicy& policy) {
  if (policy.rejected_expert_ids.size() > kMaxRejectedExperts) return false;
  for (const auto& id : policy.rejected_expert_ids) {
    if (id.empty() || id.size() > kMaxExpertIdBytes) return false;
  }
  // Two or more rejections in a row require `stopped`, the same rule next_policy follows: a count
  // of 2 without a stop is refused, a count of 1 passes either way.
  return policy.consecutive_rejections < 2 || policy.stopped;
}

CommandOutcome morvanta_expert_policy(MorvantaState& state, const std::string& session_id,
                                      const expert_history::RecommendationPolicy& policy) {
  if (!is_acceptable_policy(policy)) return std::unexpected(std::string("Invalid recommendation policy"));
  auto& store = *state.expert_history;
  // The lock is held from the load to the save, so the stored policy compared below cannot be
  // changed in between by another holder of this lock.
  auto lock = store.acquire();
  auto history = TRY(store.load_existing(session_id));
  if (history.policy.stopped && !policy.stopped) {
    return std::unexpected(std::string("Recommendations cannot restart in this conversation"));
  }
  const auto& given = policy.rejected_expert_ids;
  // The new list must contain each stored id, in whatever order, and may add more.
  for (const auto& stored : history.policy.rejected_expert_ids) {
    if (std::find(given.begin(), given.end(), stored) == given.end()) {
      return std::unexpected(std::string("Rejected experts cannot be forgotten in this conversation"));
    }
  }
  // The policy is replaced as a whole, so the rejection count may also become lower than the
  // stored one.
  history.policy = policy;
  TRY(store.save(history));
  return Json(nullptr);
}

}  // namespace velquor::commands::morvanta
