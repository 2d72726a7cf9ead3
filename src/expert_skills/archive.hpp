#pragma once
// Inspection and extraction of one skill package: a ZIP archive held in memory that must
// hold exactly one Skill, with its SKILL.md at the archive's root or one directory deep.
// The Skill is extracted into <stage>/skills/<skill name>; nothing is ever written
// anywhere else, no link or device is created, and every size is bounded before a byte of
// an entry is read.
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"
#include "expert_skills/file_ops.hpp"
#include "expert_skills/manifest.hpp"

namespace velquor::expert_skills {

struct InspectedSkill {
  std::string name;
  // Every extracted file in archive order: "skills/<name>/<normal relative path>".
  std::vector<CachedFile> files;
};

Result<InspectedSkill> inspect_skill_archive(const std::string& bytes, const fs::path& stage,
                                             SkillFileOps& ops = SkillFileOps::system());

// The second pass: checks every entry, extracts it below `skill_directory` and checks the
// extracted SKILL.md against the expected name.
Result<std::vector<CachedFile>> validate_skill_archive(const std::string& bytes, const fs::path& skill_directory,
                                                       std::string_view expected_name, std::string_view root_prefix,
                                                       SkillFileOps& ops = SkillFileOps::system());

// The entry names that qualify as the Skill's entry point, in archive order.
std::vector<std::string> find_skill_entrypoint(const std::vector<std::string>& names);

}  // namespace velquor::expert_skills
