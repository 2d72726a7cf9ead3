// The publish transaction of the shared Skills and its recovery from every state a crash
// can leave.
#include "expert_skills/publish.hpp"

#include <gtest/gtest.h>

#include "expert_skills/limits.hpp"
#include "fault_ops.hpp"
#include "skill_fixtures.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace velquor::expert_skills {
namespace {

using testing::FaultOps;
using testing::os_error;
using testing::read_file;
using testing::snapshot;
using testing::write_file;
using velquor::testing::TempDir;

// Both record names start with a dot, which makes entry() write them as plain files instead of
// Skill directories.
constexpr const char* kManifest = ".velquor-experts.json";
constexpr const char* kCatalog = ".velquor-experts.catalog.json";

// Lays out live set, staging, transaction and cleanup as directories under one home, so entries
// can change place by rename. Each entry holds a tag such as "old-a" or "new-a", and comparing
// snapshots therefore shows which version is live.
class PublishTest : public ::testing::Test {
 protected:
  fs::path home() const { return tmp_ / "home"; }
  fs::path shared() const { return home() / "skills"; }
  fs::path transaction() const { return home() / "expert-skills-transaction"; }
  fs::path cleanup() const { return home() / "expert-skills-cleanup"; }
  fs::path staging() const { return home() / "expert-staging/stage-1-1"; }

  // A Skill directory (or a record file for names starting with ".") holding `tag`.
  static void entry(const fs::path& path, const std::string& tag) {
    if (path.filename().string().starts_with(".")) {
      write_file(path, tag);
    } else {
      write_file(path / "SKILL.md", tag);
    }
  }

  // The live set: old a, b and records, plus the user's own Skill and a link of the user's.
  void old_state() {
    for (const auto* n : {"a", "b", kManifest, kCatalog}) entry(shared() / n, std::string("old-") + n);
    entry(shared() / "meeting-notes", "user");
    write_file(tmp_ / "outside/x.md", "outside");
    // The link leads out of the home. Code that followed it while moving or deleting would damage
    // outside/x.md, which expect_no_transaction_left() checks.
    fs::create_directory_symlink(tmp_ / "outside", shared() / "my-link");
  }
  // Staged new entries: a, c and records.
  void staged(const fs::path& dir) {
    for (const auto* n : {"a", "c", kManifest, kCatalog}) entry(dir / "skills" / n, std::string("new-") + n);
  }
  // Holds old and new managed names together. "b" is missing from install(), so publishing must
  // remove it, and "c" has no old version to back up.
  NameSet names() const { return {"a", "b", "c", kManifest, kCatalog}; }
  NameSet install() const { return {"a", "c", kManifest, kCatalog}; }

  std::map<std::string, std::string> live() const { return snapshot(shared()); }
  // What the live set looks like once the new entries are published.
  std::map<std::string, std::string> expected_new() {
    // Builds the expected tree in a directory of its own, so the live set is not touched. The link
    // gets the same target as in old_state(), since the result is compared with a snapshot of the
    // live set.
    TempDir t;
    const auto save = tmp_.path();
    for (const auto* n : {"a", "c", kManifest, kCatalog}) entry(t / "s" / n, std::string("new-") + n);
    entry(t / "s/meeting-notes", "user");
    fs::create_directory_symlink(tmp_ / "outside", t / "s/my-link");
    return snapshot(t / "s");
  }

  void expect_no_transaction_left() {
    // symlink_status does not follow links, so even a dangling link in the transaction's place
    // counts as left over.
    EXPECT_FALSE(fs::exists(fs::symlink_status(transaction())));
    if (fs::exists(cleanup())) {
      // The cleanup directory itself and plain files in it may stay, but no directory may.
      for (const auto& e : fs::directory_iterator(cleanup())) EXPECT_FALSE(e.is_directory()) << e.path();
    }
    if (fs::exists(tmp_ / "outside")) {
      EXPECT_EQ(read_file(tmp_ / "outside/x.md"), "outside");
    }
  }

  // Writes a transaction by hand: plan, backup and skills folders, markers.
  void transaction_with(const std::string& plan, std::initializer_list<const char*> markers = {}) {
    fs::create_directories(transaction() / "backup");
    fs::create_directories(transaction() / "skills");
    write_file(transaction() / "plan.json", plan);
    // Markers are empty files: their presence alone tells recovery how far the transaction got.
    for (const auto* m : markers) write_file(transaction() / m, "");
  }

  TempDir tmp_;
};

TEST_F(PublishTest, PublishesTheNewEntriesAndLeavesUnmanagedOnesAlone) {
  old_state();
  staged(staging());
  ASSERT_TRUE(publish_shared_skills(staging(), shared(), transaction(), names(), install()).has_value());
  EXPECT_EQ(live(), expected_new());
  expect_no_transaction_left();
  // Publishing uses up the staging directory, so it must be filled again before another attempt.
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(PublishTest, AFreshHomeHasNothingToBackUp) {
  fs::create_directories(shared());
  staged(staging());
  FaultOps ops;
  ASSERT_TRUE(publish_shared_skills(staging(), shared(), transaction(), names(), install(), ops).has_value());
  int backups = 0;
  // Adds one for each recorded change whose path lies in a backup directory. The plan names "a"
  // and "b", but neither exists in the live set, so the sum must be 0.
  for (const auto& c : ops.changes) backups += c.path.generic_string().find("/backup/") != std::string::npos;
  EXPECT_EQ(backups, 0);
  EXPECT_EQ(read_file(shared() / "c/SKILL.md"), "new-c");
  expect_no_transaction_left();
}

TEST_F(PublishTest, AFailedMoveRollsBackAndReportsTheSystemText) {
  old_state();
  const auto before = live();
  // Moving the new `c` fails after `a` and both records are live.
  for (const bool rollback_fails : {false, true}) {
    SCOPED_TRACE(rollback_fails ? "rollback fails too" : "rollback succeeds");
    fs::remove_all(transaction());
    staged(staging());
    FaultOps ops;
    ops.fail_matching(FileOperation::rename, "home/skills/c", os_error(EIO));
    // "b" is not among the entries to install, so the only move to this path is the rollback
    // putting the old one back.
    if (rollback_fails) ops.fail_matching(FileOperation::rename, "home/skills/b", os_error(EACCES));
    auto result = publish_shared_skills(staging(), shared(), transaction(), names(), install(), ops);
    ASSERT_FALSE(result.has_value());
    if (!rollback_fails) {
      EXPECT_EQ(result.error(), "Input/output error (os error 5)");
      EXPECT_EQ(live(), before);
      expect_no_transaction_left();
    } else {
      // The error that started the rollback comes first and the rollback's own error follows, so
      // neither is lost.
      EXPECT_EQ(result.error(), "Input/output error (os error 5); rollback failed: Permission denied (os error 13)");
      // The failed rollback leaves its transaction and marker in place. Recovery, now without
      // injected faults, finishes from there.
      EXPECT_TRUE(fs::exists(transaction() / "rollback-started"));
      ASSERT_TRUE(recover_skill_publish(shared(), transaction()).has_value());
      EXPECT_EQ(live(), before);
      expect_no_transaction_left();
    }
  }
}

TEST_F(PublishTest, ALeftoverBackupStopsThePublishBeforeItsPlan) {
  old_state();
  const auto before = live();
  staged(staging());
  // Publishing creates this directory itself and must not take over an existing one, whose content
  // could pass for backed-up entries.
  fs::create_directories(staging() / "backup");
  auto result = publish_shared_skills(staging(), shared(), transaction(), names(), install());
  EXPECT_EQ(result.error(), "File exists (os error 17)");
  EXPECT_FALSE(fs::exists(staging() / "plan.json"));
  EXPECT_EQ(live(), before);
}

TEST_F(PublishTest, APlanRecoveryCouldNotReadIsNeverWritten) {
  old_state();
  const auto before = live();
  staged(staging());
  NameSet many = names();
  // The counter makes every name unique, so the set does grow to 20000. At 58 bytes or more for
  // each added name, the names alone exceed 1.1 MB.
  for (int i = 0; many.size() < 20000; ++i) many.insert("skill-" + std::string(50, 'x') + "-" + std::to_string(i));
  EXPECT_EQ(publish_shared_skills(staging(), shared(), transaction(), many, install()).error(),
            "Shared Skill publish plan exceeds size limit");
  EXPECT_FALSE(fs::exists(staging() / "plan.json"));
  // The size check comes before anything is moved: there is no plan, no transaction and no change
  // to the live set.
  EXPECT_FALSE(fs::exists(transaction()));
  EXPECT_EQ(live(), before);
}

TEST_F(PublishTest, ANameFoundUnderAnotherLetterCaseIsReplacedAndCanBeRolledBack) {
  entry(shared() / "Foo", "old-Foo");
  entry(shared() / "meeting-notes", "user");
  const auto before = live();
  FaultOps ops;
  // Imitates a file system that ignores letter case: a status query finds "foo" and "bar", while a
  // directory listing shows only "Foo".
  ops.ignore_case([&](const fs::path& p) -> std::optional<EntryStatus> {
    if (p == shared() / "foo") return EntryStatus{EntryStatus::Kind::directory};
    if (p == shared() / "bar") return EntryStatus{EntryStatus::Kind::directory};
    return std::nullopt;
  });

  // No listed entry matches `bar` without regard to case: nothing changes.
  entry(staging() / "skills/bar", "new-bar");
  EXPECT_EQ(publish_shared_skills(staging(), shared(), transaction(), {"bar"}, {"bar"}, ops).error(),
            "Unable to resolve existing Skill path: bar");
  EXPECT_EQ(live(), before);
  // The refused attempt leaves "bar" staged. It is cleared so that the next attempt stages "foo"
  // alone.
  fs::remove_all(staging());

  // `foo` resolves to the listed `Foo`, which joins the plan and is backed up. A failure
  // before the commit rolls back through a plan that holds the resolved name.
  entry(staging() / "skills/foo", "new-foo");
  // The "committed" marker is written after all moves, so this failure makes the rollback undo a
  // complete exchange.
  ops.fail_matching(FileOperation::write_file, "committed", os_error(ENOSPC));
  auto failed = publish_shared_skills(staging(), shared(), transaction(), {"foo"}, {"foo"}, ops);
  EXPECT_EQ(failed.error(), "No space left on device (os error 28)");
  // The old entry must return as "Foo", in its own spelling. Under the requested name "foo" the
  // snapshots would differ.
  EXPECT_EQ(live(), before);
  expect_no_transaction_left();

  entry(staging() / "skills/foo", "new-foo");
  // A fresh set of operations keeps the imitated letter case for "foo" but carries no injected
  // failure, so this attempt can commit.
  FaultOps clean;
  clean.ignore_case([&](const fs::path& p) -> std::optional<EntryStatus> {
    if (p == shared() / "foo") return EntryStatus{EntryStatus::Kind::directory};
    return std::nullopt;
  });
  ASSERT_TRUE(publish_shared_skills(staging(), shared(), transaction(), {"foo"}, {"foo"}, clean).has_value());
  EXPECT_FALSE(fs::exists(shared() / "Foo"));
  EXPECT_EQ(read_file(shared() / "foo/SKILL.md"), "new-foo");
}

TEST_F(PublishTest, RecoveryRollsBackEveryStateBeforeTheCommitAndFinishesAfterIt) {
  // Each state as a crash leaves it: where the old and the new entries are, which markers
  // exist; then what recovery makes of it.
  struct State {
    const char* what;
    std::vector<const char*> backed_up;  // old entries already in backup
    std::vector<const char*> installed;  // new entries already live
    std::vector<const char*> restored;   // old entries a rollback already moved back
    std::vector<const char*> markers;
    bool expect_new;
  };
  // The "committed" marker alone decides the direction: without it recovery returns to the old
  // set, however many new entries are live, and with it the new set stays.
  const std::vector<State> states = {
      {"transaction just created", {}, {}, {}, {}, false},
      {"backing up", {kCatalog, kManifest, "a"}, {}, {}, {}, false},
      {"all backed up", {kCatalog, kManifest, "a", "b"}, {}, {}, {"backed-up"}, false},
      {"installing, two of four live",
       {kCatalog, kManifest, "a", "b"},
       {kCatalog, kManifest},
       {},
       {"backed-up"},
       false},
      {"rolling back", {"a", "b"}, {}, {kCatalog, kManifest}, {"backed-up", "rollback-started"}, false},
      {"committed",
       {kCatalog, kManifest, "a", "b"},
       {kCatalog, kManifest, "a", "c"},
       {},
       {"backed-up", "committed"},
       true},
  };
  // "c" is missing from "previous" because it had no old version, and "b" from "install_names"
  // because it is only removed. Rollback needs both lists to tell what to delete from what to
  // restore.
  const std::string plan = R"({"names":[".velquor-experts.catalog.json",".velquor-experts.json","a","b","c"],)"
                           R"("previous":[".velquor-experts.catalog.json",".velquor-experts.json","a","b"],)"
                           R"("install_names":[".velquor-experts.catalog.json",".velquor-experts.json","a","c"]})";
  for (const auto& s : states) {
    SCOPED_TRACE(s.what);
    fs::remove_all(home());
    old_state();
    // Both possible outcomes are recorded before the moves below take the live set apart.
    const auto old = live();
    const auto fresh = expected_new();
    transaction_with(plan);
    staged(transaction());
    for (const auto* n : s.backed_up) fs::rename(shared() / n, transaction() / "backup" / n);
    // Moves each entry to the backup and back again, so it ends where it began. The state is then
    // told only by the markers and by the entry's absence from the backup.
    for (const auto* n : s.restored) {
      fs::rename(shared() / n, transaction() / "backup" / n);
      fs::rename(transaction() / "backup" / n, shared() / n);
    }
    // This must follow the backup moves: a rename onto a Skill directory that still has content
    // would fail.
    for (const auto* n : s.installed) fs::rename(transaction() / "skills" / n, shared() / n);
    for (const auto* m : s.markers) write_file(transaction() / m, "");
    ASSERT_TRUE(recover_skill_publish(shared(), transaction()).has_value());
    EXPECT_EQ(live(), s.expect_new ? fresh : old);
    expect_no_transaction_left();
  }
}

TEST_F(PublishTest, ACommittedTransactionFinishesWithoutItsPlan) {
  old_state();
  // The marker is enough. After the commit only cleaning up remains, so an unreadable plan must
  // not block it.
  transaction_with("not json at all", {"committed"});
  ASSERT_TRUE(recover_skill_publish(shared(), transaction()).has_value());
  expect_no_transaction_left();
}

TEST_F(PublishTest, ABadPlanStopsRecoveryAndLeavesTheTransaction) {
  struct Bad {
    std::string plan;
    std::string error;
  };
  const std::vector<Bad> bad = {
      {R"({"names":["a"],"previous":[],"install_names":[]})" + std::string(kMaxPlanBytes, ' '),
       "Invalid cached file size or type"},
      {R"({"names":["../x"],"previous":[],"install_names":null})", "Invalid shared Skill recovery plan"},
      {R"({"names":["a"],"previous":["b"],"install_names":null})", "Invalid shared Skill recovery plan"},
      {R"({"names":["a"],"previous":[],"install_names":["c"]})", "Invalid shared Skill recovery plan"},
      {R"({"names":["a/b"],"previous":[],"install_names":null})", "Invalid shared Skill recovery plan"},
      {R"({"names":["a"],"names":["b"],"previous":[]})", "duplicate field `names`"},
      {R"({"names":["a"]})", "missing field `previous`"},
  };
  for (const auto& b : bad) {
    // Cuts the text to 80 characters, since the padded plan would flood the failure message.
    SCOPED_TRACE(b.plan.substr(0, 80));
    fs::remove_all(home());
    old_state();
    transaction_with(b.plan);
    const auto before = snapshot(home());
    auto result = recover_skill_publish(shared(), transaction());
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find(b.error), std::string::npos) << result.error();
    // The snapshot covers the whole home, transaction included, so the refusal must come before
    // the first move or deletion.
    EXPECT_EQ(snapshot(home()), before);
  }
}

// Without "install_names", the backup and "previous" decide each name. "a" has an old version but
// no backup, so the live one stays. "b" has a backup, which replaces the live one. "c" had no old
// version, so it is deleted.
TEST_F(PublishTest, APlanWithoutInstallNamesIsRolledBackNameByName) {
  old_state();
  // b backed up and replaced by a new b; c new and live; a still live (never backed up).
  transaction_with(R"({"names":["a","b","c"],"previous":["a","b"]})");
  fs::rename(shared() / "b", transaction() / "backup/b");
  entry(shared() / "b", "new-b");
  entry(shared() / "c", "new-c");
  ASSERT_TRUE(recover_skill_publish(shared(), transaction()).has_value());
  EXPECT_EQ(read_file(shared() / "a/SKILL.md"), "old-a");
  EXPECT_EQ(read_file(shared() / "b/SKILL.md"), "old-b");
  EXPECT_FALSE(fs::exists(shared() / "c"));
  expect_no_transaction_left();
}

TEST_F(PublishTest, LinkedTransactionAndCleanupEntriesAreNeverFollowed) {
  old_state();
  write_file(tmp_ / "elsewhere/plan.json", R"({"names":["a"],"previous":[],"install_names":null})");
  // The linked directory holds a valid plan in which "a" has no previous version. If the link were
  // followed, rollback would delete the live "a".
  fs::create_directory_symlink(tmp_ / "elsewhere", transaction());
  const auto elsewhere = snapshot(tmp_ / "elsewhere");
  EXPECT_EQ(recover_skill_publish(shared(), transaction()).error(),
            "Shared expert directories must not be symbolic links");
  EXPECT_EQ(snapshot(tmp_ / "elsewhere"), elsewhere);
  // Removes only the link, not the directory it leads to, which the second half of the test uses
  // again.
  fs::remove(transaction());

  write_file(cleanup() / "note.txt", "kept");
  fs::create_directory_symlink(tmp_ / "elsewhere", cleanup() / "link");
  write_file(cleanup() / "stage-9-9/transaction/x", "old");
  write_file(cleanup() / "any-dir/y", "old");
  // Recovery succeeds without a transaction and still empties the cleanup directory: real
  // directories go, whatever their name, while files and links stay.
  ASSERT_TRUE(recover_skill_publish(shared(), transaction()).has_value());
  EXPECT_TRUE(fs::exists(cleanup() / "note.txt"));
  EXPECT_TRUE(fs::is_symlink(cleanup() / "link"));
  EXPECT_FALSE(fs::exists(cleanup() / "stage-9-9"));
  EXPECT_FALSE(fs::exists(cleanup() / "any-dir"));
  EXPECT_EQ(snapshot(tmp_ / "elsewhere"), elsewhere);
}

TEST_F(PublishTest, ALegacyBackupIsSettled) {
  const fs::path legacy = shared() / "velquor-experts";
  const fs::path backup = home() / "expert-skills-previous";
  // Backup only: moved back.
  fs::create_directories(shared());
  entry(backup, "backup");
  ASSERT_TRUE(restore_legacy_expert_backup(legacy, backup).has_value());
  EXPECT_EQ(read_file(legacy / "SKILL.md"), "backup");
  EXPECT_FALSE(fs::exists(backup));
  // Both: the backup goes.
  entry(backup, "backup");
  ASSERT_TRUE(restore_legacy_expert_backup(legacy, backup).has_value());
  EXPECT_EQ(read_file(legacy / "SKILL.md"), "backup");
  EXPECT_FALSE(fs::exists(backup));
  // A file in the backup's place.
  write_file(backup, "file");
  // A plain file gets the same error text as a link, because anything but a real directory is
  // refused here.
  EXPECT_EQ(restore_legacy_expert_backup(legacy, backup).error(),
            "Shared expert directories must not be symbolic links");
}

TEST(PublishPlanRecord, WritesSortedListsAndReadsTolerantly) {
  // The names are given as b, a and written as a, b: the set's order makes the text of a plan
  // independent of the input order.
  PublishPlan plan{{"b", "a"}, {"a"}, NameSet{"b"}};
  EXPECT_EQ(*to_compact_json(plan), R"({"names":["a","b"],"previous":["a"],"install_names":["b"]})");
  // Unknown fields are ignored and repeated names collapse into one. An empty "install_names" list
  // stays present, unlike null, which reads as no list at all.
  auto read = parse_publish_plan(R"({"previous":["a","a"],"extra":{},"names":["b","a"],"install_names":[]})");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->previous, NameSet{"a"});
  ASSERT_TRUE(read->install_names.has_value());
  EXPECT_TRUE(read->install_names->empty());
  auto none = parse_publish_plan(R"({"names":[],"previous":[],"install_names":null})");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->install_names.has_value());
  // Names that differ only in letter case may stand side by side, and "Foo" is allowed as a
  // previous name, since a backed-up entry keeps the spelling found on disk.
  EXPECT_TRUE(is_valid_recovery_plan(PublishPlan{{"Foo", "foo", ".VELQUOR-EXPERTS.JSON"}, {"Foo"}, NameSet{"foo"}}));
  // The same "Foo" is refused as a name to install.
  EXPECT_FALSE(is_valid_recovery_plan(PublishPlan{{"Foo"}, {}, NameSet{"Foo"}}));
  // One bad name spoils the whole plan, even beside a valid one, as ".." would lead out of the
  // directory.
  EXPECT_FALSE(is_valid_recovery_plan(PublishPlan{{"..", "a"}, {}, std::nullopt}));
}

}  // namespace
}  // namespace velquor::expert_skills
