/*
 * Swaps entries of the shared directory through a transaction directory whose plan and marker
 * files record how far the swap has come. A publish writes the plan into staging, renames staging
 * to the transaction, moves the old entries out and the new ones in, and sets the commit marker.
 * Recovery reads the same markers and either discards a committed transaction or puts the old
 * entries back. The publish itself ends in recovery, on success and on failure alike, so both
 * share one path with the restart after a crash. The order of moves, syncs and markers is what
 * makes each state readable.
 */
#include "expert_skills/publish.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "expert_history/staged_write.hpp"
#include "expert_skills/limits.hpp"
#include "expert_skills/manifest.hpp"
#include "expert_skills/names.hpp"
#include "utils/json/decode.hpp"
#include "utils/json/strict_reader.hpp"
#include "utils/log.hpp"

namespace velquor::expert_skills {

namespace j = velquor::json;
using nlohmann::json;

namespace {

constexpr std::string_view kPlanName = "plan.json";
constexpr std::string_view kBackedUp = "backed-up";
constexpr std::string_view kCommitted = "committed";
constexpr std::string_view kRollbackStarted = "rollback-started";

void write_names(j::CompactWriter& out, const NameSet& names) {
  out.begin_array();
  for (const auto& n : names) out.string(n);
  out.end_array();
}

// Building the set sorts the names and drops duplicates, so a plan read from disk need not list
// them in order.
Result<NameSet> read_names(const json& value, std::string_view key) {
  auto list = j::get_string_list(value);
  if (!list) return std::unexpected(j::at_field(list.error(), key));
  return NameSet(list->begin(), list->end());
}

bool is_record_name(std::string_view name) { return name == kSharedManifestName || name == kCatalogFileName; }

bool is_managed_name(std::string_view name) { return is_valid_slug(name, false) || is_record_name(name); }

// A name that the case-blind resolution of a publish may add: one that equals a managed
// name when ASCII letters are compared without regard to case. Like a managed name it is
// a single entry name (no separator, never "." or "..").
bool is_resolved_name(std::string_view name) {
  for (const char c : name)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return is_managed_name(ascii_lower(name));
}

Result<bool> marker_exists(const fs::path& path, SkillFileOps& ops) { return entry_exists(path, /*follow=*/true, ops); }

Result<> move(const fs::path& from, const fs::path& to, SkillFileOps& ops) {
  if (auto ec = ops.move_entry(from, to)) return std::unexpected(io_error_text(ec));
  return {};
}

Result<> marker(const fs::path& path, SkillFileOps& ops) {
  if (auto ec = ops.create_marker(path)) return std::unexpected(io_error_text(ec));
  return {};
}

Result<> sync(const fs::path& dir, SkillFileOps& ops) {
  if (auto ec = ops.sync_directory(dir)) return std::unexpected(io_error_text(ec));
  return {};
}

// Steps 8 to 10 of a publish: everything after the transaction came into being.
Result<> move_into_place(const fs::path& shared, const fs::path& transaction, const PublishPlan& plan,
                         SkillFileOps& ops) {
  // Stops at the first failure and undoes nothing itself; the caller runs recovery for that. A
  // name in previous but not in install_names leaves the shared directory here and gets no
  // successor.
  for (const auto& name : plan.previous) {
    if (auto ok = move(shared / name, transaction / "backup" / name, ops); !ok) return ok;
  }
  // The backup is synced before its marker is created, so `backed-up` stands for a complete
  // backup. Recovery relies on this when it deletes entries from the shared directory.
  if (auto ok = sync(transaction / "backup", ops); !ok) return ok;
  if (auto ok = marker(transaction / kBackedUp, ops); !ok) return ok;
  for (const auto& name : *plan.install_names) {
    if (auto ok = move(transaction / "skills" / name, shared / name, ops); !ok) return ok;
  }
  // The new entries are durable before the commit point is.
  if (auto ok = sync(shared, ops); !ok) return ok;
  if (auto ok = marker(transaction / kCommitted, ops); !ok) return ok;
  (void)sync(transaction, ops);  // past the commit point nothing is rolled back
  return {};
}

// Undoes a publish by its markers. Without `backed-up` no new entry has been moved in, so there is
// nothing to delete and the old entries only need to return. With it, the entries under
// install_names are new and go first.
Result<> rollback_with_markers(const fs::path& shared, const fs::path& transaction, const PublishPlan& plan,
                               SkillFileOps& ops) {
  auto backed_up = TRY(marker_exists(transaction / kBackedUp, ops));
  auto started = TRY(marker_exists(transaction / kRollbackStarted, ops));
  if (backed_up && !started) {
    for (const auto& name : *plan.install_names) {
      if (auto ok = remove_skill_entry(shared / name, ops); !ok) return ok;
    }
    // Set after the deletions and before the first restore. Suppose a is in both previous and
    // install_names and a crash follows its return from backup: the next recovery sees this marker
    // and does not delete the restored a.
    if (auto ok = marker(transaction / kRollbackStarted, ops); !ok) return ok;
  }
  for (const auto& name : plan.previous) {
    EntryStatus status;
    if (ops.lookup(transaction / "backup" / name, /*follow=*/false, status)) continue;
    // No backup means that the entry never left the shared directory or that an earlier attempt
    // has already returned it.
    if (status.kind == EntryStatus::Kind::missing) continue;
    if (auto ok = move(transaction / "backup" / name, shared / name, ops); !ok) return ok;
  }
  return finish_skill_transaction(transaction, ops);
}

// Undoes a plan without install_names by looking at each name on its own. A backed up entry
// replaces whatever stands in its place. A name that was not there before is deleted. A previous
// name whose backup is missing stays untouched, because the entry in place is the old one. Moving
// a backup away also marks that name as done, so a repeated run does not delete it.
Result<> rollback_by_name(const fs::path& shared, const fs::path& transaction, const PublishPlan& plan,
                          SkillFileOps& ops) {
  for (const auto& name : plan.names) {
    EntryStatus status;
    const bool backed_up = !ops.lookup(transaction / "backup" / name, /*follow=*/false, status) &&
                           status.kind != EntryStatus::Kind::missing;
    if (backed_up) {
      if (auto ok = remove_skill_entry(shared / name, ops); !ok) return ok;
      if (auto ok = move(transaction / "backup" / name, shared / name, ops); !ok) return ok;
    } else if (!plan.previous.contains(name)) {
      if (auto ok = remove_skill_entry(shared / name, ops); !ok) return ok;
    }
  }
  return finish_skill_transaction(transaction, ops);
}

}  // namespace

Result<std::string> to_compact_json(const PublishPlan& plan) {
  j::CompactWriter out;
  out.begin_object();
  out.key("names");
  write_names(out, plan.names);
  out.key("previous");
  write_names(out, plan.previous);
  out.key("install_names");
  // A missing set is written as null, not as an empty list: an empty list would make recovery
  // choose the rollback by markers.
  if (plan.install_names) {
    write_names(out, *plan.install_names);
  } else {
    out.null();
  }
  out.end_object();
  return std::move(out).finish();
}

Result<PublishPlan> parse_publish_plan(std::string_view text) {
  auto value = TRY(j::parse_strict(text));
  TRY(j::expect_object(value, "struct PublishPlan"));
  PublishPlan plan;
  auto names = j::required_member(value, "names");
  if (!names) return std::unexpected(names.error());
  auto read = read_names(**names, "names");
  if (!read) return std::unexpected(read.error());
  plan.names = std::move(*read);
  auto previous = j::required_member(value, "previous");
  if (!previous) return std::unexpected(previous.error());
  read = read_names(**previous, "previous");
  if (!read) return std::unexpected(read.error());
  plan.previous = std::move(*read);
  // Absent and null both leave install_names unset, which later selects the rollback by name.
  if (const json* install = j::member(value, "install_names"); install != nullptr && !install->is_null()) {
    read = read_names(*install, "install_names");
    if (!read) return std::unexpected(read.error());
    plan.install_names = std::move(*read);
  }
  return plan;
}

// Rollback joins these names to directories and then deletes and moves the results, so a plan from
// disk must pass here first. previous and install_names must be subsets of names. Names may hold a
// case variant such as "Foo", which a publish adds for an existing entry, but install_names must
// keep the strict spelling.
bool is_valid_recovery_plan(const PublishPlan& plan) {
  for (const auto& name : plan.previous)
    if (!plan.names.contains(name)) return false;
  for (const auto& name : plan.names)
    if (!is_managed_name(name) && !is_resolved_name(name)) return false;
  if (plan.install_names) {
    for (const auto& name : *plan.install_names)
      if (!plan.names.contains(name) || !is_managed_name(name)) return false;
  }
  return true;
}

// Staging must already hold the new entries in `skills`; the directory itself becomes the
// transaction, so it is gone from its old path once the rename succeeds.
Result<> publish_shared_skills(const fs::path& staging, const fs::path& shared, const fs::path& transaction,
                               NameSet names, const NameSet& install_names, SkillFileOps& ops) {
  std::vector<std::string> listing;
  if (auto ec = ops.list_directory(shared, listing)) return std::unexpected(io_error_text(ec));
  for (auto& entry : listing) entry = j::replace_invalid_utf8(entry);

  PublishPlan plan;
  for (const auto& name : names)
    if (std::find(listing.begin(), listing.end(), name) != listing.end()) plan.previous.insert(name);

  // A file system that ignores letter case finds an entry under a name that the listing
  // shows in another case: that listed entry is the one to replace.
  NameSet resolved;
  // Say names has "foo" and the listing shows "Foo". If the file system finds shared/foo, the
  // listed "Foo" is resolved and backed up. If the lookup reports it missing, the two are
  // different entries and "Foo" is left alone.
  for (const auto& name : names) {
    if (plan.previous.contains(name)) continue;
    EntryStatus status;
    if (ops.lookup_unlisted(shared / name, status) || status.kind == EntryStatus::Kind::missing) continue;
    const auto match = std::find_if(listing.begin(), listing.end(), [&](const std::string& listed) {
      return listed.size() == name.size() && ascii_lower(listed) == ascii_lower(name);
    });
    // Something answers to this name but no listed entry explains it, so the publish stops while
    // the shared directory is still unchanged.
    if (match == listing.end()) return std::unexpected(fmt::format("Unable to resolve existing Skill path: {}", name));
    resolved.insert(*match);
  }
  // Collected apart so that the loop above does not change the set it walks. In the example names
  // now holds both "foo" and "Foo", previous only "Foo".
  for (const auto& name : resolved) {
    names.insert(name);
    plan.previous.insert(name);
  }
  plan.names = std::move(names);
  // Keeps the requested spelling: "Foo" goes to the backup and "foo" is moved in.
  plan.install_names = install_names;

  // Created before the rename, because the moves need it as a target and recovery refuses a
  // transaction without it.
  if (auto ec = ops.create_directory(staging / "backup")) return std::unexpected(io_error_text(ec));
  // Nothing is published that recovery could not read back.
  if (auto ok = write_limited_record(staging / kPlanName, to_compact_json(plan), kMaxPlanBytes,
                                     "Shared Skill publish plan exceeds size limit", ops);
      !ok) {
    return ok;
  }
  // The transaction begins with this rename. Before it, recovery finds nothing to undo; after it,
  // the plan and the backup directory are already in place.
  if (auto ok = move(staging, transaction, ops); !ok) return ok;

  if (auto moved = move_into_place(shared, transaction, plan, ops); !moved) {
    if (auto recovered = recover_skill_publish(shared, transaction, ops); !recovered) {
      // Both errors are kept, since the transaction may still be there and need another recovery.
      return std::unexpected(fmt::format("{}; rollback failed: {}", moved.error(), recovered.error()));
    }
    return std::unexpected(moved.error());
  }
  // `committed` exists by now, so this only moves the finished transaction away and deletes it.
  return recover_skill_publish(shared, transaction, ops);
}

Result<> recover_skill_publish(const fs::path& shared, const fs::path& transaction, SkillFileOps& ops) {
  // Runs even when there is no transaction, so leftovers of an earlier cleanup are retried on each
  // recovery.
  clear_transaction_cleanup(transaction, ops);
  auto exists = TRY(entry_exists(transaction, /*follow=*/false, ops));
  if (!exists) return {};
  if (auto ok = require_real_directory(transaction, ops); !ok) return ok;

  auto committed = TRY(marker_exists(transaction / kCommitted, ops));
  // Tested before the plan is read: a committed transaction has nothing to restore and can finish
  // without a readable plan.
  if (committed) return finish_skill_transaction(transaction, ops);

  auto bytes = TRY(read_cached_file(transaction, kPlanName, kMaxPlanBytes, ops));
  auto plan = parse_publish_plan(bytes);
  if (!plan) return std::unexpected(plan.error());
  // Returns before any entry is touched, so the transaction and its backups stay as they are.
  if (!is_valid_recovery_plan(*plan)) {
    log::error(kLogTarget, "[expert] shared Skill recovery blocked: invalid plan in {}", transaction.string());
    return std::unexpected(std::string("Invalid shared Skill recovery plan"));
  }
  if (auto ok = require_real_directory(transaction / "backup", ops); !ok) return ok;
  if (auto ok = require_real_directory(transaction / "skills", ops); !ok) return ok;

  if (plan->install_names) return rollback_with_markers(shared, transaction, *plan, ops);
  return rollback_by_name(shared, transaction, *plan, ops);
}

// Renames the transaction away before deleting it. Deleting in place could be cut short after
// `committed` was gone but the plan was not, and recovery would then roll back a completed
// publish.
Result<> finish_skill_transaction(const fs::path& transaction, SkillFileOps& ops) {
  const fs::path cleanup = transaction.parent_path() / kCleanupDirectoryName;
  if (auto ok = ensure_shared_directory(cleanup, ops); !ok) return ok;
  // Each transaction gets its own slot, so the fixed name "transaction" does not meet one left by
  // a failed cleanup.
  auto slot = TRY(expert_history::allocate_staging_directory(cleanup, ops));
  if (auto ok = move(transaction, slot / "transaction", ops); !ok) return ok;
  clear_transaction_cleanup(transaction, ops);
  return {};
}

void clear_transaction_cleanup(const fs::path& transaction, SkillFileOps& ops) {
  const fs::path cleanup = transaction.parent_path() / kCleanupDirectoryName;
  if (!require_real_directory(cleanup, ops)) return;
  std::vector<std::string> entries;
  if (ops.list_directory(cleanup, entries)) return;
  for (const auto& name : entries) {
    EntryStatus status;
    // The lookup does not follow links, so a link to a directory is not taken for a directory and
    // is skipped below.
    if (ops.lookup(cleanup / name, /*follow=*/false, status)) continue;
    if (status.kind != EntryStatus::Kind::directory) continue;
    if (auto ec = ops.remove_tree(cleanup / name)) {
      log::warn(kLogTarget, "[expert] finished Skill transaction cleanup failed: {}", io_error_text(ec));
    }
  }
}

// Settles the two directories into at most one. With only the backup present it is moved back to
// legacy; with both present legacy wins and the backup is deleted; with neither the call succeeds.
Result<> restore_legacy_expert_backup(const fs::path& legacy, const fs::path& backup, SkillFileOps& ops) {
  auto backup_exists = TRY(entry_exists(backup, /*follow=*/true, ops));
  if (backup_exists) {
    if (auto ok = require_real_directory(backup, ops); !ok) return ok;
    auto legacy_exists = TRY(entry_exists(legacy, /*follow=*/true, ops));
    if (!legacy_exists) {
      if (auto ok = move(backup, legacy, ops); !ok) return ok;
    } else {
      // Legacy must prove to be a real directory before the backup, the only other copy, is
      // deleted.
      if (auto ok = require_real_directory(legacy, ops); !ok) return ok;
      if (auto ec = ops.remove_tree(backup)) return std::unexpected(io_error_text(ec));
    }
  }
  // Asked again because the move above may have created it. This also covers a call that found no
  // backup.
  auto legacy_exists = TRY(entry_exists(legacy, /*follow=*/true, ops));
  if (legacy_exists) return require_real_directory(legacy, ops);
  return {};
}

}  // namespace velquor::expert_skills
