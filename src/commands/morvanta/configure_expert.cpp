// Binds an expert (or none) to a session's next logical task: checks that the task may run
// as asked, resumes the session's conversation with base instructions that carry the
// expert's instructions, and keeps the configuration the message send then consumes.
#include "commands/morvanta/base_instructions.hpp"
#include "commands/morvanta/common.hpp"
#include "commands/morvanta/expert_commands.hpp"
#include "commands/morvanta/expert_instructions.hpp"
#include "morvanta/client.hpp"
#include "morvanta/methods.hpp"
#include "morvanta/rollout.hpp"
#include "morvanta/turn_lifecycle.hpp"
#include "utils/log.hpp"
#include "utils/sha256.hpp"

namespace velquor::commands::morvanta {
namespace {

namespace engine = velquor::morvanta;

// The limits count bytes, not characters: 128 bytes hold 42 characters of three UTF-8 bytes each.
// The logical turn ID shares this limit.
constexpr std::size_t kMaxConfigurationIdBytes = 128;
constexpr std::size_t kMaxAccountBytes = 256;
constexpr const char* kContinuationRefused = "上一个专家任务的执行状态尚未确认，需先恢复或核对，不能直接重新提交";

// An empty text fails as well as one over the limit, so with a limit of 128 the accepted sizes are
// 1 to 128.
bool within(const std::string& text, std::size_t limit) { return !text.empty() && text.size() <= limit; }

// The fields share one error text, which does not tell which of them was refused. The session ID
// is not examined here; an unknown one fails later, when its bindings are looked up.
Result<void> check_request(const ConfigureExpertRequest& request) {
  if (!within(request.configuration_id, kMaxConfigurationIdBytes) ||
      !within(request.logical_turn_id, kMaxConfigurationIdBytes) || !within(request.account, kMaxAccountBytes) ||
      !is_valid_expert_instructions(request.instructions)) {
    return std::unexpected(std::string("Invalid expert task configuration"));
  }
  return {};
}

// Compares fingerprints rather than IDs, so an expert that carries a known ID but yields a
// different fingerprint is refused.
Result<void> require_catalog_expert(expert_skills::ExpertSkillsState& skills, const experts::Expert& expert) {
  const std::string wanted = experts::expert_fingerprint(expert);
  auto catalog = skills.lock();
  // A catalog without a value has not been prepared yet. One that is prepared but empty passes
  // this test and ends in the "unavailable" error below.
  if (!catalog->has_value()) return std::unexpected(std::string("Shared expert Skills are not ready"));
  for (const auto& prepared : **catalog) {
    if (experts::expert_fingerprint(prepared) == wanted) return {};
  }
  return std::unexpected(std::string("expert_package_unavailable:Expert is not in the prepared catalog"));
}

// Returns a copy, because a reference into the map would no longer be guarded once the lock is
// released on return.
std::optional<std::string> lookup(runtime::Shared<std::map<std::string, std::string>, AsyncMutex>& map,
                                  const std::string& key) {
  auto entries = map->lock();
  auto it = entries->find(key);
  if (it == entries->end()) return std::nullopt;
  return it->second;
}

// Loads the session's history under the store's lock, creating it on the first
// configuration; it must belong to the session's rollout file.
Result<expert_history::ExpertSessionHistory> load_or_create_history(MorvantaState& state, const std::string& session,
                                                                    const std::string& rollout) {
  auto& store = *state.expert_history;
  // Held from the load to the save, so that two first configurations under this lock cannot both
  // find no history and each create one.
  auto lock = store.acquire();
  auto loaded = TRY(store.load(session));
  if (!loaded) {
    auto created = expert_history::new_expert_history(session, rollout);
    TRY(store.save(created));
    log::info(kHistoryTarget, "[expert] history:created session={}", session);
    return created;
  }
  if (loaded->rollout_path != rollout) {
    return std::unexpected(std::string("Expert history belongs to another conversation"));
  }
  return std::move(*loaded);
}

// The last attempt must have ended in a way that a continuation of the same logical task
// may follow. The rollout is read whether or not a continuation is asked for, so a history
// that the rollout no longer covers blocks every configuration.
Result<void> check_continuation(const expert_history::ExpertSessionHistory& history,
                                const ConfigureExpertRequest& request) {
  // With no earlier attempt there is nothing to continue, so a continuation is an error and a new
  // task may start at once.
  if (history.attempts.empty()) {
    if (request.continuation) return std::unexpected(std::string("Expert continuation has no previous task"));
    return {};
  }
  const auto& last = history.attempts.back();
  auto records = TRY(engine::read_rollout_history(history.rollout_path, last.start_offset, std::nullopt, true));
  if (!request.continuation) return {};
  const auto outcome = engine::classify_attempt_outcome(attempt_facts(last), records);
  const bool resumable =
      outcome == engine::AttemptOutcome::DecisionPending || outcome == engine::AttemptOutcome::Interrupted;
  // A continuation needs both a resumable outcome and the same logical task. If the last attempt
  // was "t1" and was interrupted, continuing "t1" passes and continuing "t2" is refused.
  if (!resumable || last.context.logical_turn_id != request.logical_turn_id) {
    return std::unexpected(std::string(kContinuationRefused));
  }
  return {};
}

}  // namespace

// Hands the locked client slot to the caller, who keeps other users of the client out for as long
// as the result lives. The caller supplies the text for a busy session. When a step fails, the
// lock is released with the error.
Result<ClientAccess> take_idle_client(MorvantaState& state, const std::string& session_id, const char* busy) {
  auto slot = state.client->lock();
  if (!*slot) return std::unexpected(std::string(kNotStarted));
  auto& client = **slot;
  if (engine::is_turn_active(client.lifecycle(), session_id)) return std::unexpected(std::string(busy));
  TRY(engine::interrupt_and_wait(client, session_id));
  return slot;
}

// Works in two phases: the configuration is recorded first, then the engine resumes the
// conversation, and only then is the record marked ready. A failure in between leaves the record
// unready, which is how a retry with the same configuration ID is recognised.
CommandOutcome morvanta_configure_expert_session(MorvantaState& state, expert_skills::ExpertSkillsState& skills,
                                                 const ConfigureExpertRequest& request) {
  const std::string& session = request.session_id;
  TRY(check_request(request));
  TRY(expert_skills::require_prepared_expert_skills(skills));
  if (request.expert) TRY(require_catalog_expert(skills, *request.expert));

  const std::string model = configured_model();
  // The identity covers the expert, the instructions, the model, the logical turn and the
  // continuation flag. Its digest later tells a true retry from a configuration ID used again for
  // other contents.
  const auto identity = TRY(expert_configuration_identity(request.expert, request.instructions, model,
                                                          request.logical_turn_id, request.continuation));
  const std::string digest = sha256_hex(identity);
  // An expert that names no model runs with the configured one; one that names a model needs an
  // exact match.
  if (request.expert && request.expert->model && *request.expert->model != model) {
    return std::unexpected(
        std::string("expert_package_unavailable:This expert requires a model that is not configured for this account"));
  }

  // The slot stays locked until this function returns, so the checks and the engine calls below
  // work on the same client.
  auto slot = TRY(take_idle_client(state, session, "Stop the current task before changing the active expert"));
  auto& client = **slot;
  const auto rollout = lookup(state.rollout_paths, session);
  if (!rollout) return std::unexpected(std::string("Activate the conversation before configuring an expert"));
  const auto working = lookup(state.workspace_dirs, session);
  if (!working) return std::unexpected(std::string("Conversation workspace binding is missing"));

  const auto history = TRY(load_or_create_history(state, session, *rollout));

  {
    // The block releases the map before the engine calls, which can take a while, and before the
    // same map is locked again at the end.
    auto configurations = state.expert_sessions.lock();
    if (auto it = configurations->find(session); it != configurations->end()) {
      const auto& existing = it->second;
      // Tested before the configuration ID, so even a new ID cannot move an existing entry to
      // another account.
      if (existing.account != request.account) {
        return std::unexpected(std::string("Expert session belongs to another account"));
      }
      if (existing.configuration_id == request.configuration_id) {
        if (existing.identity_digest != digest) {
          return std::unexpected(std::string("Expert configuration ID was reused with different contents"));
        }
        // Repeating a finished configuration succeeds without resuming the conversation again.
        // With "c1" recorded and the same digest, the answer is null if it is ready and an error
        // if it is not; a new ID such as "c2" goes on to the continuation check.
        if (existing.ready) return Json(nullptr);
        return std::unexpected(std::string("Expert configuration did not complete; retry with a new configuration ID"));
      }
    }
    TRY(check_continuation(history, request));
    ExpertSessionConfiguration configuration;
    configuration.context.configuration_id = request.configuration_id;
    configuration.context.logical_turn_id = request.logical_turn_id;
    configuration.context.continuation = request.continuation;
    if (request.expert) configuration.context.expert = experts::expert_badge(*request.expert);
    configuration.account = request.account;
    configuration.configuration_id = request.configuration_id;
    configuration.identity_digest = digest;
    configuration.model = model;
    // Replaces an earlier configuration of the session. If a later step fails the entry stays, so
    // the next try needs a new configuration ID.
    configurations->insert_or_assign(session, std::move(configuration));
  }

  const std::string base = build_base_instructions(*working, std::nullopt);
  // The old listener goes before the resume, and a new one is added only once the resumed
  // conversation has proved to be the same.
  TRY(engine::remove_conversation_listener(client, session));
  engine::ConversationOverrides overrides;
  overrides.model = model;
  overrides.cwd = *working;
  overrides.approval_policy = "on-request";
  // The expert's instructions follow the base text after a blank line. They are added even when no
  // expert is bound.
  overrides.base_instructions = base + "\n\n" + request.instructions;
  const auto resumed = TRY(engine::resume_conversation(client, *rollout, overrides));
  // A missing or non-text ID gives no value, which also differs from the session, so such a reply
  // is refused too.
  if (string_member(resumed, "conversationId") != session) {
    return std::unexpected(std::string("Expert handoff changed the conversation identity"));
  }
  TRY(engine::add_conversation_listener(client, session));
  // Recorded only after a successful resume, so the runtime directory matches the folder that the
  // engine was given.
  state.runtime_dirs->lock()->insert_or_assign(session, *working);
  state.workspace_dirs->lock()->insert_or_assign(session, *working);

  auto configurations = state.expert_sessions.lock();
  auto it = configurations->find(session);
  // The map was unlocked during the engine calls, so the entry is looked up afresh. If it was
  // erased or now has another configuration ID, marking it ready would approve a configuration
  // that this call did not apply.
  if (it == configurations->end() || it->second.configuration_id != request.configuration_id) {
    return std::unexpected(std::string("Expert configuration was cancelled"));
  }
  it->second.ready = true;
  log::debug(kTarget, "[expert] configure:done session={} configuration={} expert={}", session,
             request.configuration_id, request.expert ? request.expert->id : std::string("none"));
  return Json(nullptr);
}

}  // namespace velquor::commands::morvanta
