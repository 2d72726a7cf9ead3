#pragma once
// Prepared expert packages and their merge into one published set of Skills.
//
// A prepared package is expert-packages/<expert fingerprint> with `skills/<skill>/...`,
// `.ready.json` (its manifest) and `expert.json`. To publish a catalogue the Skills of all
// its packages are copied into one merged staging directory (a Skill that several experts
// ship is taken once when all copies are identical, refused when they differ), verified
// file by file, and published with the new shared manifest and installed catalogue.
#include <optional>
#include <string>
#include <vector>

#include "utils/result.hpp"
#include "experts/records.hpp"
#include "expert_skills/file_ops.hpp"
#include "expert_skills/installed_catalog.hpp"
#include "expert_skills/manifest.hpp"

namespace velquor::expert_skills {

bool is_package_ready(const fs::path& directory, std::string_view fingerprint,
                      SkillFileOps& ops = SkillFileOps::system());

Result<> verify_prepared_packages(const std::vector<fs::path>& packages, const fs::path& staging,
                                  std::string_view catalog_fingerprint, SkillFileOps& ops = SkillFileOps::system());

Result<> prepare_shared_skill_manifest(const fs::path& staging, const fs::path& shared, const fs::path& transaction,
                                       const std::optional<ReadyManifest>& current, bool legacy_present,
                                       const std::vector<experts::Expert>& experts,
                                       SkillFileOps& ops = SkillFileOps::system());

bool shared_manifest_matches(const std::optional<ReadyManifest>& manifest, std::string_view fingerprint,
                             const fs::path& engine_home, SkillFileOps& ops = SkillFileOps::system());

bool installed_catalog_matches(const Result<InstalledCatalog>& loaded, std::string_view fingerprint);

// SHA-256 of the compact array of a Skill's files sorted by path.
std::string skill_content_digest(std::vector<CachedFile> files);

}  // namespace velquor::expert_skills
