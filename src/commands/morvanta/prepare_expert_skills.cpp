/*
 * Installs the expert catalog handed in, or falls back to the one already installed, and answers
 * with the resulting experts as JSON. The command function turns the call into a list and a
 * download environment; prepare_expert_skills does the work under the client lock and refuses
 * while an engine is in the slot. A missing list and a failed install take the same restore path,
 * so a successful answer may describe the earlier catalog instead of the requested one.
 */
#include "commands/morvanta/prepare_expert_skills.hpp"

#include <fmt/format.h>

#include "context/deployment.hpp"
#include "expert_skills/installed_catalog.hpp"
#include "expert_skills/file_ops.hpp"
#include "utils/log.hpp"
#include "velquor_config/paths.hpp"

namespace velquor::commands::morvanta {

Result<std::string> prepare_expert_skills(MorvantaState& state, expert_skills::ExpertSkillsState& skills,
                                          const std::optional<std::vector<experts::Expert>>& list,
                                          const std::optional<std::filesystem::path>& engine_home,
                                          const experts::InstallEnvironment& environment) {
  // Held to the end: no engine can start while the shared Skills change.
  auto client = state.client->lock();
  if (*client) return std::unexpected(std::string(expert_skills::kEngineRunning));
  if (!engine_home) return std::unexpected(std::string(expert_skills::kNoHome));

  std::string failure;
  if (list) {
    auto installed = experts::install_expert_catalog(*list, skills, *engine_home, environment);
    if (installed) return expert_skills::experts_json_array(*list);
    // Kept for the log and, if the restore fails too, placed ahead of that second error so the
    // caller sees both causes.
    failure = installed.error();
  } else {
    failure = expert_skills::kNoCatalogHandedIn;
  }
  log::warn(expert_skills::kLogTarget, "[expert] update failed; restoring the installed catalog: {}", failure);
  auto restored = expert_skills::restore_installed_expert_catalog(skills, *engine_home, *environment.ops);
  if (!restored)
    return std::unexpected(fmt::format("{}; no usable installed expert catalog: {}", failure, restored.error()));
  return expert_skills::experts_json_array(*restored);
}

router::CommandResult morvanta_prepare_expert_skills(router::CommandCall& call) {
  auto& states = call.states();
  std::optional<std::vector<experts::Expert>> list;
  // Anything but an array leaves the list unset, which leads to the restore. An empty array is
  // still a list and goes to the install.
  if (const Json& value = call.value("experts"); value.is_array()) {
    list.emplace();
    for (const auto& element : value) list->push_back(*experts::read_expert(element));
  }
  experts::DownloadOptions download;
  if (const auto& deployment = context::deployment_status(); deployment) download.extra_ca_file = deployment->ca_bundle;
  // Ties the downloads to the program state's exiting signal through its stop token.
  download.stop = states.morvanta->exiting.get_token();
  experts::InstallEnvironment environment;
  environment.fetchers = experts::https_fetcher_factory(std::move(download));

  auto text =
      prepare_expert_skills(*states.morvanta, *states.skills, list, velquor_config::engine_home_dir(), environment);
  if (!text) return std::unexpected(text.error());
  // The report is our own compact text; its members keep their declared order.
  auto value = OrderedJson::parse(*text, nullptr, false);
  // Parsing runs with exceptions off, so malformed text arrives here as a discarded value and
  // becomes an ordinary error.
  if (value.is_discarded()) return std::unexpected(std::string("the preparation report is not JSON text"));
  return Answer(std::move(value));
}

}  // namespace velquor::commands::morvanta
