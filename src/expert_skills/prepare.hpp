#pragma once
// The catalogue side of preparing the shared expert Skills: the fallback to the catalogue
// installed on disk and the shape check of a handed-in catalogue. The command that runs
// them while no engine runs is commands/morvanta/prepare_expert_skills.hpp.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.hpp"
#include "experts/install.hpp"
#include "experts/records.hpp"
#include "expert_skills/state.hpp"
#include "invocation.hpp"

namespace velquor::expert_skills {

inline constexpr std::string_view kEngineRunning = "Stop Morvanta before updating shared expert Skills";
inline constexpr std::string_view kNoHome = "Home directory is unavailable";
inline constexpr std::string_view kNoCatalogHandedIn = "Unable to fetch the expert catalog";

// The fallback: the installed catalogue, after completing or undoing an interrupted publish.
Result<std::vector<experts::Expert>> restore_installed_expert_catalog(ExpertSkillsState& skills,
                                                                      const fs::path& engine_home,
                                                                      SkillFileOps& ops = SkillFileOps::system());

// The router's shape check of the `experts` argument (null and absent never reach it): an
// array whose every element reads as an Expert.
std::optional<std::string> check_expert_list(const Json& value);

}  // namespace velquor::expert_skills
