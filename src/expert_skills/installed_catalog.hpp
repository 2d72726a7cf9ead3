#pragma once
// The installed catalogue: skills/.velquor-experts.catalog.json, the list of experts for
// which the shared Skills were last published, with the shared Skills manifest of the
// published files. It is replaced only through the publish transaction.
#include <string>
#include <vector>

#include "utils/result.hpp"
#include "experts/records.hpp"
#include "expert_skills/file_ops.hpp"
#include "expert_skills/manifest.hpp"

namespace velquor::expert_skills {

struct InstalledCatalog {
  std::vector<experts::Expert> experts;
  ReadyManifest manifest;

  friend bool operator==(const InstalledCatalog&, const InstalledCatalog&) = default;
};

inline constexpr std::string_view kCatalogMismatch = "Installed expert catalog does not match the installed Skills";

// "[" + the compact form of each expert, separated by "," + "]".
Result<std::string> experts_json_array(const std::vector<experts::Expert>& experts);
// SHA-256 (lower-case hex) of experts_json_array.
std::string catalog_fingerprint(const std::vector<experts::Expert>& experts);

Result<std::string> to_compact_json(const InstalledCatalog& catalog);

Result<InstalledCatalog> parse_installed_catalog(const fs::path& engine_home, std::string_view bytes,
                                                 SkillFileOps& ops = SkillFileOps::system());
Result<InstalledCatalog> load_installed_catalog(const fs::path& engine_home,
                                                SkillFileOps& ops = SkillFileOps::system());
Result<> write_catalog_file(const fs::path& path, const InstalledCatalog& catalog,
                            SkillFileOps& ops = SkillFileOps::system());
Result<> commit_installed_catalog(const fs::path& engine_home, const fs::path& transaction,
                                  const InstalledCatalog& catalog, SkillFileOps& ops = SkillFileOps::system());
// Puts back a catalogue file that an interrupted record write left missing.
Result<> recover_installed_catalog(const fs::path& engine_home, const fs::path& transaction,
                                   SkillFileOps& ops = SkillFileOps::system());

// True for the names of the record write's staging directories: "stage-" and two runs of
// decimal digits (each may carry a leading "+") joined by "-", the first at most 32 bits,
// the second at most 64 bits wide.
bool is_record_staging_name(std::string_view name);

}  // namespace velquor::expert_skills
