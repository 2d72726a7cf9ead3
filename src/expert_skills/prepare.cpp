#include "expert_skills/prepare.hpp"

#include <fmt/format.h>

#include "utils/result.hpp"
#include "context/deployment.hpp"
#include "expert_skills/installed_catalog.hpp"
#include "expert_skills/manifest.hpp"
#include "expert_skills/publish.hpp"
#include "utils/json/decode.hpp"
#include "utils/log.hpp"
#include "velquor_config/paths.hpp"

namespace velquor::expert_skills {

Result<std::vector<experts::Expert>> restore_installed_expert_catalog(ExpertSkillsState& skills, const fs::path& home,
                                                                      SkillFileOps& ops) {
  auto catalog = skills.lock();
  catalog->reset();
  const fs::path shared = home / "skills";
  const fs::path transaction = home / kTransactionDirectoryName;
  TRY(require_real_directory(shared, ops));
  TRY(recover_skill_publish(shared, transaction, ops));
  TRY(recover_installed_catalog(home, transaction, ops));
  auto installed = load_installed_catalog(home, ops);
  if (!installed) return std::unexpected(installed.error());

  // The shared manifest must describe the installed Skills; read errors only lead to a rewrite.
  auto manifest = read_ready_manifest(shared, kSharedManifestName, ops);
  const bool intact = manifest && manifest->has_value() &&
                      (*manifest)->fingerprint == installed->manifest.fingerprint &&
                      verify_shared_skills(home, (*manifest)->files, ops);
  if (!intact) {
    if (auto ok = write_ready_manifest(shared / kSharedManifestName, installed->manifest, ops); !ok) {
      return std::unexpected(ok.error());
    }
  }
  *catalog = installed->experts;
  return std::move(installed->experts);
}

Result<std::string> prepare_expert_skills(commands::morvanta::MorvantaState& state, ExpertSkillsState& skills,
                                          const std::optional<std::vector<experts::Expert>>& list,
                                          const std::optional<fs::path>& engine_home,
                                          const experts::InstallEnvironment& environment) {
  // Held to the end: no engine can start while the shared Skills change.
  auto client = state.client->lock();
  if (*client) return std::unexpected(std::string(kEngineRunning));
  if (!engine_home) return std::unexpected(std::string(kNoHome));

  std::string failure;
  if (list) {
    auto installed = experts::install_expert_catalog(*list, skills, *engine_home, environment);
    if (installed) return experts_json_array(*list);
    failure = installed.error();
  } else {
    failure = kNoCatalogHandedIn;
  }
  log::warn(kLogTarget, "[expert] update failed; restoring the installed catalog: {}", failure);
  auto restored = restore_installed_expert_catalog(skills, *engine_home, *environment.ops);
  if (!restored)
    return std::unexpected(fmt::format("{}; no usable installed expert catalog: {}", failure, restored.error()));
  return experts_json_array(*restored);
}

std::optional<std::string> check_expert_list(const Json& value) {
  if (!value.is_array()) return json::invalid_type(value, "a sequence");
  for (const auto& element : value) {
    if (auto expert = experts::read_expert(element); !expert) return expert.error();
  }
  return std::nullopt;
}

router::CommandResult morvanta_prepare_expert_skills(router::CommandCall& call) {
  auto& states = call.states();
  std::optional<std::vector<experts::Expert>> list;
  if (const Json& value = call.value("experts"); value.is_array()) {
    list.emplace();
    for (const auto& element : value) list->push_back(*experts::read_expert(element));
  }
  experts::DownloadOptions download;
  if (const auto& deployment = context::deployment_status(); deployment) download.extra_ca_file = deployment->ca_bundle;
  experts::InstallEnvironment environment;
  environment.fetchers = experts::https_fetcher_factory(std::move(download));

  auto text =
      prepare_expert_skills(*states.morvanta, *states.skills, list, velquor_config::engine_home_dir(), environment);
  if (!text) return std::unexpected(text.error());
  // The report is our own compact text; its members keep their declared order.
  auto value = OrderedJson::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::unexpected(std::string("the preparation report is not JSON text"));
  return Answer(std::move(value));
}

}  // namespace velquor::expert_skills
