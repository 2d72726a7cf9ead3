/*
 * Exercises the move of entries from the application folder into the engine folder inside it, on
 * real directories under a temporary home. An entry is moved by a rename; a folder present on both
 * sides is merged entry by entry, and what the destination already has wins. The migration call
 * takes no path and gives the tests no result, so the fixture steers it through HOME and judges it
 * by the files on disk and the captured log. A file system with chosen failures can be passed in
 * to stop a run at a given step.
 */
#include "velquor_config/migration.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace velquor::velquor_config {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;

// The real file system, with chosen calls failing.
class FailingFs : public MigrationFs {
 public:
  std::set<std::string> fail_rename_of;  // source file names
  std::set<std::string> fail_list_of;    // directory names, failing from the n-th listing on
  // Counted from 1 for each full path: with 2, the first listing of a matching folder succeeds and
  // the later ones fail.
  int fail_list_from = 1;
  std::set<std::string> fail_remove_of;
  bool fail_create = false;

  std::error_code rename(const fs::path& from, const fs::path& to) override {
    // The match is on the last path component alone, so the name fails in whichever folder it
    // lies. Other calls go through to the real file system.
    if (fail_rename_of.count(from.filename().string())) return std::make_error_code(std::errc::permission_denied);
    return MigrationFs::rename(from, to);
  }
  std::error_code list(const fs::path& path, std::vector<Entry>& entries) override {
    // The name is tested first, so listings of folders that are not meant to fail do not raise a
    // counter.
    if (fail_list_of.count(path.filename().string()) && ++lists_[path.string()] >= fail_list_from)
      return std::make_error_code(std::errc::permission_denied);
    return MigrationFs::list(path, entries);
  }
  std::error_code remove_directory(const fs::path& path) override {
    if (fail_remove_of.count(path.filename().string())) return std::make_error_code(std::errc::device_or_resource_busy);
    return MigrationFs::remove_directory(path);
  }
  std::error_code create_directories(const fs::path& path) override {
    if (fail_create) return std::make_error_code(std::errc::read_only_file_system);
    return MigrationFs::create_directories(path);
  }

 private:
  std::map<std::string, int> lists_;
};

// Members are built in the order declared: the temporary home has to exist before HOME is set to
// it, and root_ and target_ are derived from its path.
class MigrationTest : public ::testing::Test {
 protected:
  TempDir home_{"velquor-home"};
  ScopedEnv env_{"HOME", home_.path().c_str()};
  fs::path root_ = home_.path() / ".velquor";
  fs::path target_ = root_ / ".morvanta";
  LogCapture log_;

  void file(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Names of the root's entries in listing order.
  std::vector<std::string> listing(const fs::path& dir) {
    std::vector<MigrationFs::Entry> entries;
    // Lists through the same interface as the migration, so the order seen here is the one the
    // migration works in. An error_code converts to false on success.
    EXPECT_FALSE(MigrationFs::system().list(dir, entries));
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
  }
};

TEST_F(MigrationTest, LegacyFileMovesIntoTheEngineFolder) {
  file(root_ / "config.toml", "legacy");
  migrate_legacy_engine_data();
  EXPECT_EQ(read(target_ / "config.toml"), "legacy");
  EXPECT_FALSE(fs::exists(root_ / "config.toml"));
  EXPECT_EQ(log_.count("[INFO][velquor::velquor_config] [velquor_config] Migrated 1 Morvanta data item(s) into " +
                       target_.string()),
            1u);
}

TEST_F(MigrationTest, DirectoriesMergeEntryByEntryAndKeepWhatExists) {
  file(root_ / "skills/a/SKILL.md", "legacy a");
  file(root_ / "skills/b.md", "legacy b");
  file(root_ / "skills/c.md", "legacy c");
  file(target_ / "skills/b.md", "new b");
  file(target_ / "skills/a/other.md", "new other");
  // The folder skills exists on both sides, so its entries are tried one by one. The subfolder a
  // exists on both sides too and is merged a level deeper, where SKILL.md moves; c.md moves; b.md
  // collides and stays. That makes two moved items, and the removal of the emptied a is not
  // counted.
  migrate_legacy_engine_data();
  EXPECT_EQ(read(target_ / "skills/a/SKILL.md"), "legacy a");
  EXPECT_EQ(read(target_ / "skills/c.md"), "legacy c");
  EXPECT_EQ(read(target_ / "skills/b.md"), "new b");
  EXPECT_EQ(read(root_ / "skills/b.md"), "legacy b");  // kept, so the legacy folder stays
  EXPECT_FALSE(fs::exists(root_ / "skills/a"));        // merged and emptied
  EXPECT_EQ(log_.count("Keeping legacy Morvanta data because destination already exists: " +
                       (root_ / "skills/b.md").string() + " -> " + (target_ / "skills/b.md").string()),
            1u);
  EXPECT_EQ(log_.count("Migrated 2 Morvanta data item(s)"), 1u);

  // Once the kept entry is gone, the next start removes the emptied legacy folder.
  fs::remove(root_ / "skills/b.md");
  migrate_legacy_engine_data();
  EXPECT_FALSE(fs::exists(root_ / "skills"));
}

TEST_F(MigrationTest, NamesThatStayAreComparedExactly) {
  for (const char* name : {"tmp-uploads", "expert-history", "expert-sessions", ".dev-secret-x"})
    file(root_ / name / "f");
  // Differs from a name that stays by case alone, and therefore moves. Moved whole, the folder
  // counts as one item whatever it holds.
  file(root_ / "Tmp-Uploads/f");
  file(root_ / "\xff.dev-secret-bad");  // a name that is not text is always moved
  migrate_legacy_engine_data();
  for (const char* name : {"tmp-uploads", "expert-history", "expert-sessions", ".dev-secret-x"})
    EXPECT_TRUE(fs::exists(root_ / name / "f")) << name;
  EXPECT_TRUE(fs::exists(target_ / "Tmp-Uploads/f"));
  EXPECT_TRUE(fs::exists(target_ / "\xff.dev-secret-bad"));
  EXPECT_EQ(log_.count("Migrated 2 Morvanta data item(s)"), 1u);
}

TEST_F(MigrationTest, NothingToMoveCreatesNothingAndLogsNothing) {
  migrate_legacy_engine_data();  // no application folder at all
  fs::create_directories(root_ / "tmp-uploads");
  // Both entries have names that stay, so nothing is left to move and the engine folder must not
  // appear.
  file(root_ / ".dev-secret-1");
  migrate_legacy_engine_data();
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_EQ(log_.text(), "");
  ScopedEnv no_home("HOME", nullptr);
  migrate_legacy_engine_data();
  EXPECT_EQ(log_.text(), "");
}

TEST_F(MigrationTest, FirstErrorStopsAndLeavesTheRestForTheNextStart) {
  for (const char* name : {"e1", "e2", "e3", "e4", "e5"}) file(root_ / name);
  // A directory lists its entries in no fixed order, so the order is read beforehand and the test
  // speaks of positions. With the failure at index 2, indexes 0 and 1 have moved and 2, 3 and 4
  // have not.
  const auto order = listing(root_);
  ASSERT_EQ(order.size(), 5u);
  FailingFs failing;
  failing.fail_rename_of = {order[2]};
  migrate_legacy_engine_data(failing);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fs::exists(target_ / order[i]), i < 2) << order[i];
  EXPECT_EQ(log_.count("[WARN][velquor::velquor_config] [velquor_config] Failed to migrate Morvanta data into " +
                       target_.string() + ": Failed to move " + (root_ / order[2]).string() + " -> " +
                       (target_ / order[2]).string() + ": Permission denied (os error 13)"),
            1u);
  // A run that stops on an error writes no success line, although two files did move.
  EXPECT_EQ(log_.count("Migrated"), 0u);
  migrate_legacy_engine_data();
  for (const auto& name : order) EXPECT_TRUE(fs::exists(target_ / name)) << name;
  EXPECT_EQ(log_.count("Migrated 3 Morvanta data item(s)"), 1u);
}

TEST_F(MigrationTest, EveryStepNamesItsError) {
  struct Case {
    const char* name;
    std::function<void(FailingFs&)> arrange;
    std::string error;
  };
  const fs::path legacy = root_ / "skills";
  const Case cases[] = {
      {"root cannot be listed", [](FailingFs& f) { f.fail_list_of = {".velquor"}; },
       "Failed to read " + root_.string() + ": Permission denied (os error 13)"},
      {"engine folder cannot be created", [](FailingFs& f) { f.fail_create = true; },
       "Failed to create Morvanta data directory " + target_.string() + ": Read-only file system (os error 30)"},
      {"merged folder cannot be listed", [](FailingFs& f) { f.fail_list_of = {"skills"}; },
       "Failed to read " + legacy.string() + ": Permission denied (os error 13)"},
      {"merged folder cannot be listed again",
       [](FailingFs& f) {
         f.fail_list_of = {"skills"};
         // The merge lists the legacy folder twice; letting the first listing through makes the
         // second one fail.
         f.fail_list_from = 2;
       },
       "Failed to read " + legacy.string() + ": Permission denied (os error 13)"},
      {"emptied folder cannot be removed", [](FailingFs& f) { f.fail_remove_of = {"skills"}; },
       "Failed to remove " + legacy.string() + ": Device or resource busy (os error 16)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts afresh with skills on both sides, which forces a merge; a plain rename of
    // the folder would not reach the merge's listing and removal steps. The engine folder exists
    // already, so the create case also shows that its creation is requested regardless.
    fs::remove_all(root_);
    file(root_ / "skills/s.md");
    fs::create_directories(target_ / "skills");
    FailingFs failing;
    c.arrange(failing);
    const std::string line = "Failed to migrate Morvanta data into " + target_.string() + ": " + c.error;
    // The log grows through the whole loop and the two listing cases for skills expect the same
    // line, so the count is compared with the one taken just before the call.
    const auto before = log_.count(line);
    migrate_legacy_engine_data(failing);
    EXPECT_EQ(log_.count(line), before + 1) << log_.text();
  }
}

TEST_F(MigrationTest, LinksAreKeptRatherThanMerged) {
  file(home_.path() / "elsewhere/inside.md");
  fs::create_directories(root_);
  // The link leads to a folder, but it is handled as a single entry that collides with the
  // destination. Merging through it would pull files out of a folder that lies outside the
  // application's own.
  fs::create_directory_symlink(home_.path() / "elsewhere", root_ / "skills");
  fs::create_directories(target_ / "skills");
  migrate_legacy_engine_data();
  EXPECT_TRUE(fs::is_symlink(root_ / "skills"));
  EXPECT_TRUE(fs::exists(home_.path() / "elsewhere/inside.md"));
  EXPECT_FALSE(fs::exists(target_ / "skills/inside.md"));
  EXPECT_EQ(
      log_.count("Keeping legacy Morvanta data because destination already exists: " + (root_ / "skills").string()),
      1u);
  EXPECT_EQ(log_.count("Migrated"), 0u);
}

}  // namespace
}  // namespace velquor::velquor_config
