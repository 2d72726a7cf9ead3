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
#include "expert_skills/state.hpp"
#include "invocation.hpp"
#include "router.hpp"

namespace velquor::expert_skills {

inline constexpr std::string_view kEngineRunning = "Stop Morvanta before updating shared expert Skills";
inline constexpr std::string_view kNoHome = "Home directory is unavailable";
inline constexpr std::string_view kNoCatalogHandedIn = "Unable to fetch the expert catalog";

// The fallback: the installed catalogue, after completing or undoing an interrupted publish.
Result<std::vector<experts::Expert>> restore_installed_expert_catalog(ExpertSkillsState& skills,
                                                                      const fs::path& engine_home,
                                                                      SkillFileOps& ops = SkillFileOps::system());

// The command's work: the prepared catalogue as a compact JSON array, or the error text.
// `experts` is none when the window handed in no catalogue.
Result<std::string> prepare_expert_skills(commands::morvanta::MorvantaState& state, ExpertSkillsState& skills,
                                          const std::optional<std::vector<experts::Expert>>& experts,
                                          const std::optional<fs::path>& engine_home,
                                          const experts::InstallEnvironment& environment);

// The router's shape check of the `experts` argument (null and absent never reach it): an
// array whose every element reads as an Expert.
std::optional<std::string> check_expert_list(const Json& value);

// The command handler.
router::CommandResult morvanta_prepare_expert_skills(router::CommandCall& call);

}  // namespace velquor::expert_skills
