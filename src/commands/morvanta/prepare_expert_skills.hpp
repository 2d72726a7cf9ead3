#pragma once
// The preparation of the shared expert Skills (`morvanta_prepare_expert_skills`): installs
// the catalogue the window fetched, or falls back to the catalogue installed on disk when
// there is none or the installation fails, and records the result as the prepared
// catalogue in ExpertSkillsState. Runs while no engine runs: it holds the engine client
// slot for its whole run and refuses while the slot holds a client.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.hpp"
#include "commands/morvanta/state.hpp"
#include "experts/install.hpp"
#include "experts/records.hpp"
#include "expert_skills/prepare.hpp"
#include "expert_skills/state.hpp"
#include "router.hpp"

namespace velquor::commands::morvanta {

// The command's work: the prepared catalogue as a compact JSON array, or the error text.
// `experts` is none when the window handed in no catalogue.
Result<std::string> prepare_expert_skills(MorvantaState& state, expert_skills::ExpertSkillsState& skills,
                                          const std::optional<std::vector<experts::Expert>>& experts,
                                          const std::optional<std::filesystem::path>& engine_home,
                                          const experts::InstallEnvironment& environment);

// The command handler.
router::CommandResult morvanta_prepare_expert_skills(router::CommandCall& call);

}  // namespace velquor::commands::morvanta
