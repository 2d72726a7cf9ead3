#pragma once
// The expert workflow commands over MorvantaState and the expert history store:
// configure a session's logical task, read the history, the bound expert's definition and
// the recommendation policy, replay the conversation by attempts, record an offer, decide
// it, and report the state the last attempt was left in.
//
// Locking order: the engine client slot first, then the history store; no other lock is
// held while the history store's lock is waited for, and none while the engine is called.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/morvanta/sessions.hpp"
#include "commands/morvanta/state.hpp"
#include "expert_history/history.hpp"
#include "expert_skills/state.hpp"
#include "experts/records.hpp"
#include "morvanta/rollout.hpp"
#include "utils/result.hpp"

namespace velquor::commands::morvanta {

// ---- the engine client ----------------------------------------------------------------

using ClientAccess = runtime::Guarded<std::shared_ptr<MorvantaClient>, AsyncMutex>::Access;

// Takes the client slot (held while the access lives), refuses with `busy` while the
// session's task runs, and waits until its last task and that task's history have ended.
Result<ClientAccess> take_idle_client(MorvantaState& state, const std::string& session_id, const char* busy);

// ---- configuration --------------------------------------------------------------------

struct ConfigureExpertRequest {
  std::string session_id;
  std::string account;
  std::string configuration_id;
  std::string logical_turn_id;
  bool continuation = false;
  std::optional<experts::Expert> expert;
  std::string instructions;
};

// Null once the session's conversation runs with the expert's instructions.
CommandOutcome morvanta_configure_expert_session(MorvantaState& state, expert_skills::ExpertSkillsState& skills,
                                                 const ConfigureExpertRequest& request);

// ---- history, definition, policy ------------------------------------------------------

// A locked load, then (without the lock) the check that the session's recorded rollout
// path is still the history's.
Result<std::optional<expert_history::ExpertSessionHistory>> load_session_expert_history(MorvantaState& state,
                                                                                        const std::string& session_id);

// The history in the form of session.json, or null.
CommandOutcome morvanta_expert_history(MorvantaState& state, const std::string& session_id);
// The prepared Expert whose id is the last attempt's expert's, or null.
CommandOutcome morvanta_expert_definition(MorvantaState& state, expert_skills::ExpertSkillsState& skills,
                                          const std::string& session_id);
// Stores a new policy that keeps a stop and every rejection in force.
CommandOutcome morvanta_expert_policy(MorvantaState& state, const std::string& session_id,
                                      const expert_history::RecommendationPolicy& policy);

inline constexpr std::size_t kMaxRejectedExperts = 128;
inline constexpr std::size_t kMaxExpertIdBytes = 64;
// The size and shape limits of a policy the window may store.
bool is_acceptable_policy(const expert_history::RecommendationPolicy& policy);

// ---- replay and recovery --------------------------------------------------------------

// The attempt as the window sees it: the stored members (keys in byte order) plus
// display.layout.nodes, choice.callId and choice.offer.inputs.
Result<nlohmann::json> expert_attempt_view(const expert_history::ExpertAttempt& attempt);
velquor::morvanta::AttemptFacts attempt_facts(const expert_history::ExpertAttempt& attempt);

// {segments:[{attempt:null, events}, {attempt:view, events}...]} cut at the attempts' offsets.
Result<nlohmann::json> replay_expert_history(const std::string& rollout_path,
                                             const std::vector<expert_history::ExpertAttempt>& attempts);
CommandOutcome morvanta_expert_replay(MorvantaState& state, const std::string& session_id);

// Null without attempts; else {status, attempt, policy} for the last attempt.
Result<nlohmann::json> classify_expert_recovery(const expert_history::ExpertSessionHistory& history);
CommandOutcome morvanta_expert_recovery(MorvantaState& state, const std::string& session_id);

// ---- offers ---------------------------------------------------------------------------

inline constexpr std::size_t kMaxOfferRequestIdBytes = 128;
inline constexpr std::size_t kMaxQuestionCallIdBytes = 256;
inline constexpr std::size_t kMaxOriginalQuestionBytes = 16 * 1024;
inline constexpr std::size_t kMaxOfferBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxQuestionsPerAttempt = 64;

// The agent's expert-call markup naming `expert_id`, with a non-blank reason.
bool parse_expert_call(std::string_view text, std::string_view expert_id);
// A record of a command, patch, tool call, web search or plan change.
bool is_execution_event(const nlohmann::json& record);
// An agent_message whose message is `text` byte for byte.
bool has_agent_message(const std::vector<nlohmann::json>& records, std::string_view text);
Result<std::string> expert_offer_json(const expert_history::ExpertChoiceOffer& offer);
// The offer's own checks (kind and selection, request id, question, expiry, size).
Result<void> check_expert_offer(const expert_history::ExpertChoiceOffer& offer);

CommandOutcome morvanta_record_expert_offer(MorvantaState& state, const std::string& session_id,
                                            const std::string& logical_turn_id,
                                            const expert_history::ExpertChoiceOffer& offer);

// ---- decisions ------------------------------------------------------------------------

inline constexpr std::size_t kMaxAppendedInputs = 128;
inline constexpr std::size_t kMaxAppendedInputBytes = 4 * 1024 * 1024;

struct DecisionRequest {
  std::string session_id;
  std::string logical_turn_id;
  std::string request_id;
  bool accepted = false;
  std::optional<std::vector<nlohmann::json>> appended_inputs;
};

// Milliseconds since 1970-01-01 UTC, or the clock's failure text.
using MillisClock = std::function<Result<std::uint64_t>()>;
Result<std::uint64_t> system_millis();

// The stored decision {requestedAccepted, accepted, decidedAt, appendedInputs}.
CommandOutcome morvanta_decide_expert_question(MorvantaState& state, const DecisionRequest& request,
                                               const MillisClock& clock = system_millis);

}  // namespace velquor::commands::morvanta
