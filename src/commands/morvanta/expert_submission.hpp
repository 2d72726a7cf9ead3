#pragma once
// The steps of the message send that belong to a task run under an expert: one expert
// configuration starts at most one engine task, an identical resend after a success is
// answered as a success without a second task, and a send whose outcome is unknown is never
// repeated automatically.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"
#include "commands/morvanta/input_items.hpp"
#include "commands/morvanta/state.hpp"
#include "experts/records.hpp"

namespace velquor::commands::morvanta {

// sha256_hex of the compact [[{"type","text","path"}...], layout|null, expertDisplay|null].
std::string submission_digest(const std::vector<PromptPart>& parts, const nlohmann::json& layout,
                              const nlohmann::json& expert_display);

struct SubmissionDecision {
  enum class Kind { WithoutExpert, UnderExpert, AlreadySubmitted };
  Kind kind = Kind::WithoutExpert;
  std::string model;  // UnderExpert: the configuration's model
};

Result<SubmissionDecision> check_expert_submission(MorvantaState& state, const std::string& session_id,
                                                   const std::optional<std::string>& configuration_id,
                                                   const std::string& digest);

std::optional<experts::ExpertRunContext> expert_run_context_of(MorvantaState& state, const std::string& session_id);

inline constexpr std::size_t kMaxExpertDisplayBytes = 4 * 1024 * 1024;

// Appends the attempt (not yet accepted) to the session's expert history. `expert_display`
// null means none.
Result<void> record_expert_attempt(MorvantaState& state, const std::string& session_id,
                                   const experts::ExpertRunContext& context, const nlohmann::json& expert_display,
                                   std::uint64_t start_offset);

Result<void> require_no_expert_history(MorvantaState& state, const std::string& session_id);

void mark_submission_unconfirmed(MorvantaState& state, const std::string& session_id, const std::string& digest);
Result<void> mark_attempt_accepted(MorvantaState& state, const std::string& session_id,
                                   const std::string& configuration_id);
void mark_submission_submitted(MorvantaState& state, const std::string& session_id);

}  // namespace velquor::commands::morvanta
