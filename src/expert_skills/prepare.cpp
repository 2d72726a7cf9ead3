/*
 * Restores the expert catalogue from disk and checks the shape of one given as JSON. The restore
 * settles an interrupted publish, loads the installed catalogue, rewrites the shared manifest from
 * it if the two disagree, and stores the experts in the shared state as well as returning them.
 */
#include "expert_skills/prepare.hpp"

#include "utils/result.hpp"
#include "expert_skills/installed_catalog.hpp"
#include "expert_skills/manifest.hpp"
#include "expert_skills/publish.hpp"
#include "utils/json/decode.hpp"
#include "utils/log.hpp"

namespace velquor::expert_skills {

Result<std::vector<experts::Expert>> restore_installed_expert_catalog(ExpertSkillsState& skills, const fs::path& home,
                                                                      SkillFileOps& ops) {
  auto catalog = skills.lock();
  // Cleared first, so a failure further down does not leave an earlier catalogue in the state.
  catalog->reset();
  const fs::path shared = home / "skills";
  const fs::path transaction = home / kTransactionDirectoryName;
  TRY(require_real_directory(shared, ops));
  // Recovery must precede the load: a publish moves the catalogue file too, and a crash can leave
  // it in the transaction's backup.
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
  // Moved from only after the state has received its copy.
  return std::move(installed->experts);
}

// Gives the first error found, or nullopt when the list is acceptable; an empty array passes.
std::optional<std::string> check_expert_list(const Json& value) {
  if (!value.is_array()) return json::invalid_type(value, "a sequence");
  for (const auto& element : value) {
    if (auto expert = experts::read_expert(element); !expert) return expert.error();
  }
  return std::nullopt;
}

}  // namespace velquor::expert_skills
