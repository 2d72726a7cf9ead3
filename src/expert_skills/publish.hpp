#pragma once
// The publish transaction of the shared Skills: replaces a named set of entries of the
// engine's `skills` directory by entries a caller prepared in a staging directory, so that
// a crash at any instant leaves either every previous entry or every new one in place once
// the next recovery has run. Entries are only moved by renames; the previous ones are
// deleted only after the replacement is complete.
//
// The transaction directory `expert-skills-transaction` holds plan.json (a PublishPlan),
// `backup` (the previous entries), `skills` (the new entries) and the markers `backed-up`,
// `committed` and `rollback-started`. Finished transactions go to `expert-skills-cleanup`.
#include <optional>
#include <set>
#include <string>

#include "utils/result.hpp"
#include "expert_skills/file_ops.hpp"
#include "utils/json/compact_writer.hpp"

namespace velquor::expert_skills {

using NameSet = std::set<std::string>;  // ascending byte order, no duplicates

struct PublishPlan {
  NameSet names;
  NameSet previous;
  // None: the plan is rolled back name by name.
  std::optional<NameSet> install_names;

  friend bool operator==(const PublishPlan&, const PublishPlan&) = default;
};

inline constexpr std::string_view kTransactionDirectoryName = "expert-skills-transaction";
inline constexpr std::string_view kCleanupDirectoryName = "expert-skills-cleanup";
inline constexpr std::string_view kLegacyBackupDirectoryName = "expert-skills-previous";

Result<std::string> to_compact_json(const PublishPlan& plan);
Result<PublishPlan> parse_publish_plan(std::string_view text);

// Whether recovery accepts the plan (every name a single entry name of `skills`).
bool is_valid_recovery_plan(const PublishPlan& plan);

Result<> publish_shared_skills(const fs::path& staging, const fs::path& shared, const fs::path& transaction,
                               NameSet names, const NameSet& install_names, SkillFileOps& ops = SkillFileOps::system());

// Completes (after `committed`) or rolls back an interrupted publish; succeeds when no
// transaction is left. On failure the transaction stays for the next recovery.
Result<> recover_skill_publish(const fs::path& shared, const fs::path& transaction,
                               SkillFileOps& ops = SkillFileOps::system());

Result<> finish_skill_transaction(const fs::path& transaction, SkillFileOps& ops = SkillFileOps::system());

// Deletes every real directory in `expert-skills-cleanup`; failures are only logged.
void clear_transaction_cleanup(const fs::path& transaction, SkillFileOps& ops = SkillFileOps::system());

Result<> restore_legacy_expert_backup(const fs::path& legacy, const fs::path& backup,
                                      SkillFileOps& ops = SkillFileOps::system());

}  // namespace velquor::expert_skills
