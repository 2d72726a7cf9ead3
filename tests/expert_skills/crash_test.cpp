// Crash safety of the shared Skills: a child process runs a preparation step with a file
// seam that stops it right before or right after its N-th change to the disk, the test
// kills it there (SIGKILL: no destructor, no clean-up), and then starts over as the next
// program start would. After that recovery the shared Skills must be exactly the old set
// or exactly the new one, the installed catalogue must describe them, and the next
// preparation must work.
//
// The test command runs a bounded sample of kill points per scenario (every point near
// the commit, and an even spread over the rest); VELQUOR_FULL_MATRIX=1 runs every point.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <set>

#include "expert_skills/installed_catalog.hpp"
#include "expert_skills/packages.hpp"
#include "expert_skills/prepare.hpp"
#include "expert_skills/publish.hpp"
#include "fault_ops.hpp"
#include "skill_fixtures.hpp"
#include "support/kill_at_stop.hpp"
#include "support/temp_dir.hpp"
#include "commands/morvanta/prepare_expert_skills.hpp"

namespace velquor::expert_skills {
namespace {

using commands::morvanta::prepare_expert_skills;

using experts::Expert;
using testing::FaultOps;
using testing::make_expert;
using testing::PackageShelf;
using testing::skill_archive;
using testing::snapshot;
using testing::url_of;
using velquor::testing::run_and_kill;
using velquor::testing::TempDir;
using Tree = std::map<std::string, std::string>;

bool full_matrix() {
  const char* v = std::getenv("VELQUOR_FULL_MATRIX");
  return v != nullptr && std::string(v) == "1";
}

// The kill points of one run of N operations whose commit is operation `commit` (0: none).
std::vector<int> kill_points(int n, int commit) {
  std::set<int> points;
  if (full_matrix()) {
    for (int k = 1; k <= n; ++k) points.insert(k);
  } else {
    const int step = std::max(1, n / 6);
    for (int k = 1; k <= n; k += step) points.insert(k);
    points.insert(n);
    for (int k = commit - 2; k <= commit + 2; ++k)
      if (commit > 0 && k >= 1 && k <= n) points.insert(k);
  }
  return {points.begin(), points.end()};
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shelf_.put("pdf", skill_archive("pdf", {{"scripts/fill.py", "print(1)\n"}}));
    shelf_.put("pdf-v2", skill_archive("pdf", {{"scripts/fill.py", "print(2)\n"}}));
    shelf_.put("pdf-other", skill_archive("pdf", {{"scripts/fill.py", "print(3)\n"}}));
    shelf_.put("xlsx", skill_archive("xlsx", {{"reference/formulas.md", "# Formulas\n"}}));
    shelf_.put("pptx", skill_archive("pptx"));
    testing::write_file(tmp_ / "outside/x.md", "outside");
  }

  fs::path home() const { return tmp_ / "home"; }
  fs::path shared() const { return home() / "skills"; }
  fs::path transaction() const { return home() / kTransactionDirectoryName; }

  std::vector<Expert> catalog_a() const {
    return {make_expert("writer", "1", {url_of("pdf"), url_of("xlsx")}), make_expert("analyst", "1", {url_of("xlsx")})};
  }
  std::vector<Expert> catalog_b() const {
    return {make_expert("writer", "2", {url_of("pdf-v2")}), make_expert("analyst", "1", {url_of("xlsx")}),
            make_expert("designer", "1", {url_of("pptx")})};
  }
  std::vector<Expert> catalog_removal() const { return {catalog_a()[1]}; }
  std::vector<Expert> catalog_conflict() const {
    return {catalog_a()[0], make_expert("analyst", "2", {url_of("pdf-other")})};
  }

  experts::InstallEnvironment env(SkillFileOps& ops) {
    experts::InstallEnvironment e;
    e.fetchers = shelf_.factory();
    e.run_blocking = [](const std::function<void()>& job) { job(); };
    e.ops = &ops;
    return e;
  }
  Result<> install(const std::vector<Expert>& list, SkillFileOps& ops = SkillFileOps::system()) {
    ExpertSkillsState skills;
    return experts::install_expert_catalog(list, skills, home(), env(ops));
  }
  Result<std::string> next_start(const std::vector<Expert>& list) {
    commands::morvanta::MorvantaState state(tmp_ / "sessions", nullptr);
    ExpertSkillsState skills;
    return prepare_expert_skills(state, skills, list, home(), env(SkillFileOps::system()));
  }

  // The user's own entries beside the managed ones.
  void user_entries() {
    testing::write_file(shared() / "meeting-notes/SKILL.md", "mine");
    testing::write_file(shared() / "markitdown/SKILL.md", "built in");
    fs::create_directory_symlink(tmp_ / "outside", shared() / "my-link");
  }

  void save(const std::string& name) {
    const fs::path to = tmp_ / "templates" / name;
    fs::remove_all(to);
    fs::create_directories(to.parent_path());
    fs::copy(home(), to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  void load(const std::string& name) {
    fs::remove_all(home());
    fs::copy(tmp_ / "templates" / name, home(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  // What the next start repairs before anything else.
  void recover() {
    ASSERT_TRUE(ensure_shared_directory(home()).has_value());
    ASSERT_TRUE(ensure_shared_directory(shared()).has_value());
    auto r = recover_skill_publish(shared(), transaction());
    ASSERT_TRUE(r.has_value()) << r.error();
    auto c = recover_installed_catalog(home(), transaction());
    ASSERT_TRUE(c.has_value()) << c.error();
    ASSERT_TRUE(
        restore_legacy_expert_backup(shared() / "velquor-experts", home() / "expert-skills-previous").has_value());
  }

  void expect_clean_transaction_state() {
    EXPECT_FALSE(fs::exists(fs::symlink_status(transaction())));
    const fs::path cleanup = home() / kCleanupDirectoryName;
    if (fs::exists(cleanup)) {
      for (const auto& e : fs::directory_iterator(cleanup)) EXPECT_FALSE(e.is_directory()) << e.path();
    }
    const fs::path packages = home() / "expert-packages";
    if (fs::exists(packages)) {
      for (const auto& e : fs::directory_iterator(packages)) {
        EXPECT_TRUE(is_package_ready(e.path(), e.path().filename().string())) << "half a package: " << e.path();
      }
    }
    EXPECT_EQ(testing::read_file(tmp_ / "outside/x.md"), "outside");
  }

  struct Scenario {
    std::string name;
    std::string start;                      // the template the action starts from
    std::function<void(FaultOps&)> action;  // the step that is killed
    std::vector<Expert> old_experts;        // the catalogue before
    std::vector<Expert> new_experts;        // the catalogue if the action completes
    std::vector<Expert> next;               // what the next start hands in
  };

  // Runs one scenario at its kill points; gives the number of kill points run.
  int run_scenario(const Scenario& s) {
    // The dry run: the operations, the commit, and the two possible outcomes.
    // The old outcome is the start as a clean recovery leaves it (the start itself may be
    // a crashed state).
    load(s.start);
    recover();
    const Tree old_tree = snapshot(shared());
    load(s.start);
    FaultOps counting;
    s.action(counting);
    const int n = static_cast<int>(counting.changes.size());
    int commit = 0;
    for (int i = 0; i < n; ++i) {
      const auto& c = counting.changes[static_cast<std::size_t>(i)];
      if (c.op == FileOperation::write_file && c.path == transaction() / "committed") commit = i + 1;
    }
    const Tree new_tree = commit > 0 ? snapshot(shared()) : old_tree;
    EXPECT_GT(n, 0) << s.name;

    int points = 0;
    for (const int k : kill_points(n, commit)) {
      for (const auto phase : {SkillFileOps::Phase::before, SkillFileOps::Phase::after}) {
        const bool after = phase == SkillFileOps::Phase::after;
        SCOPED_TRACE(::testing::Message() << s.name << ": killed " << (after ? "after" : "before") << " operation " << k
                                          << " of " << n << " (commit " << commit << ")");
        load(s.start);
        EXPECT_TRUE(run_and_kill([&] {
          FaultOps ops;
          ops.stop_at(k, phase);
          s.action(ops);
        }));
        ++points;
        recover();
        const bool committed = commit > 0 && (k > commit || (k == commit && after));
        const Tree live = snapshot(shared());
        if (committed) {
          EXPECT_EQ(live, new_tree) << testing::describe(live);
        } else {
          EXPECT_EQ(live, old_tree) << testing::describe(live);
        }
        expect_clean_transaction_state();
        auto installed = load_installed_catalog(home());
        if (!s.old_experts.empty() || committed) {
          EXPECT_TRUE(installed.has_value()) << installed.error();
          if (!installed) continue;
          EXPECT_EQ(installed->experts, committed ? s.new_experts : s.old_experts);
        }
        // The program goes on: the next start prepares its catalogue.
        auto answer = next_start(s.next);
        EXPECT_TRUE(answer.has_value()) << answer.error();
      }
    }
    return points;
  }

  TempDir tmp_;
  PackageShelf shelf_;
};

TEST_F(CrashTest, EveryKillLeavesTheOldOrTheNewSkills) {
  // Templates: a fresh home with the user's own entries, and catalogue A installed.
  fs::create_directories(shared());
  user_entries();
  save("fresh");
  ASSERT_TRUE(install(catalog_a()).has_value());
  save("a");

  const auto install_action = [this](std::vector<Expert> list) {
    return [this, list](FaultOps& ops) { (void)install(list, ops); };
  };
  const auto restore_action = [this](FaultOps& ops) {
    ExpertSkillsState skills;
    (void)restore_installed_expert_catalog(skills, home(), ops);
  };

  // Crashed states for the recovery scenarios: an update killed after two of its new
  // entries went live, one killed right after its commit, and a recovery of the first
  // killed half way through its rollback.
  load("a");
  FaultOps counting;
  ASSERT_TRUE(install(catalog_b(), counting).has_value());
  int second_install = 0, commit = 0, seen_installs = 0;
  for (std::size_t i = 0; i < counting.changes.size(); ++i) {
    const auto& c = counting.changes[i];
    if (c.op == FileOperation::rename && c.path.parent_path() == shared() && ++seen_installs == 2) {
      second_install = static_cast<int>(i) + 1;
    }
    if (c.op == FileOperation::write_file && c.path == transaction() / "committed") commit = static_cast<int>(i) + 1;
  }
  ASSERT_GT(second_install, 0);
  ASSERT_GT(commit, second_install);
  for (const auto& [name, k] : {std::pair<std::string, int>{"crashed-installing", second_install},
                                std::pair<std::string, int>{"crashed-committed", commit}}) {
    load("a");
    ASSERT_TRUE(run_and_kill([&, k = k] {
      FaultOps ops;
      ops.stop_at(k, SkillFileOps::Phase::after);
      (void)install(catalog_b(), ops);
    }));
    save(name);
  }
  load("crashed-installing");
  FaultOps recovery;
  restore_action(recovery);
  int half_restored = 0;
  bool started = false;
  for (std::size_t i = 0; i < recovery.changes.size(); ++i) {
    const auto& c = recovery.changes[i];
    if (c.path == transaction() / "rollback-started") started = true;
    if (started && c.op == FileOperation::rename && c.path.parent_path() == shared()) {
      half_restored = static_cast<int>(i) + 1;
      break;
    }
  }
  ASSERT_GT(half_restored, 0);
  load("crashed-installing");
  ASSERT_TRUE(run_and_kill([&] {
    FaultOps ops;
    ops.stop_at(half_restored, SkillFileOps::Phase::after);
    restore_action(ops);
  }));
  ASSERT_TRUE(fs::exists(transaction() / "rollback-started"));
  save("crashed-rolling-back");

  const std::vector<Scenario> scenarios = {
      {"first install", "fresh", install_action(catalog_a()), {}, catalog_a(), catalog_a()},
      {"update", "a", install_action(catalog_b()), catalog_a(), catalog_b(), catalog_b()},
      {"removal", "a", install_action(catalog_removal()), catalog_a(), catalog_removal(), catalog_removal()},
      {"conflict", "a", install_action(catalog_conflict()), catalog_a(), catalog_a(), catalog_conflict()},
      {"recovery after a crash", "crashed-installing", restore_action, catalog_a(), catalog_a(), catalog_b()},
      {"recovery after a crash past the commit", "crashed-committed", restore_action, catalog_b(), catalog_b(),
       catalog_b()},
      {"recovery crashing again", "crashed-rolling-back", restore_action, catalog_a(), catalog_a(), catalog_b()},
  };
  int total = 0;
  for (const auto& s : scenarios) {
    const int points = run_scenario(s);
    std::cout << "[ crash    ] " << s.name << ": " << points << " kill points\n";
    total += points;
  }
  std::cout << "[ crash    ] " << total << " kill points" << (full_matrix() ? " (full matrix)" : " (sample)") << "\n";
  RecordProperty("kill_points", total);
}

}  // namespace
}  // namespace velquor::expert_skills
