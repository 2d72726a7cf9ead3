// Pieces of the engine start and stop that need no engine: retired histories, the engine's
// environment, the title-job root, the clearing of the session state and the health report.
#include "commands/morvanta/engine_control.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "commands/morvanta/health.hpp"
#include "support/fake_app.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace velquor::commands::morvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets access and modification time in whole seconds. AT_SYMLINK_NOFOLLOW ages a link itself;
// without it the link's target would get the time. A failed ASSERT leaves only this helper, and
// the calling test goes on.
void set_mtime(const fs::path& path, std::chrono::system_clock::time_point when) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(RetiredHistories, OnlyRealDirectoriesOlderThanSevenDays) {
  testing::TempDir dir;
  expert_history::ExpertHistoryStore store(dir / "history");
  const fs::path deleted = dir / "history" / "deleted";
  // A fixed time makes the boundary exact: a clock read again later would push the directory of
  // exactly seven days over it.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  for (const char* name : {"exactly-7-days", "one-second-older", "future", "recent"}) {
    // The nested file means that an expired directory can only go by a recursive removal.
    fs::create_directories(deleted / name / "inner");
    std::ofstream(deleted / name / "inner" / "session.json") << "{}";
  }
  std::ofstream(deleted / "old-file") << "x";
  fs::create_directories(dir / "target");
  fs::create_directory_symlink(dir / "target", deleted / "old-link");
  // Ages are set after everything is created, since adding an entry to a directory renews its
  // modification time. Seven days are 7 * 86400 = 604800 seconds, and that exact age is still
  // kept.
  set_mtime(deleted / "exactly-7-days", now - 604800s);
  set_mtime(deleted / "one-second-older", now - 604801s);
  // The age is negative here, -3600 seconds, and must not be taken for a very large one.
  set_mtime(deleted / "future", now + 3600s);
  set_mtime(deleted / "recent", now - 60s);
  // At 900000 seconds the file and the link are both well past the limit, so it is their type that
  // saves them, not their age.
  set_mtime(deleted / "old-file", now - 900000s);
  set_mtime(deleted / "old-link", now - 900000s);

  remove_retired_histories(store, now);
  EXPECT_TRUE(fs::exists(deleted / "exactly-7-days"));
  EXPECT_FALSE(fs::exists(deleted / "one-second-older"));
  EXPECT_TRUE(fs::exists(deleted / "future"));
  EXPECT_TRUE(fs::exists(deleted / "recent"));
  EXPECT_TRUE(fs::exists(deleted / "old-file"));
  EXPECT_TRUE(fs::is_symlink(deleted / "old-link"));
  EXPECT_TRUE(fs::exists(dir / "target"));
}

TEST(RetiredHistories, SkippedWhenTheFolderIsALinkOrMissing) {
  testing::TempDir dir;
  expert_history::ExpertHistoryStore store(dir / "history");
  const auto now = std::chrono::system_clock::now();
  remove_retired_histories(store, now);  // nothing there: nothing happens
  fs::create_directories(dir / "history");
  fs::create_directories(dir / "elsewhere" / "old");
  // 1000000 seconds is past the limit, so this directory would be removed if the link named
  // "deleted" were followed.
  set_mtime(dir / "elsewhere" / "old", now - 1000000s);
  fs::create_directory_symlink(dir / "elsewhere", dir / "history" / "deleted");
  remove_retired_histories(store, now);
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "old"));
}

TEST(EngineEnvironment, PathAndHome) {
  testing::TempDir home;
  testing::ScopedEnv with_home("HOME", home.path().c_str());
  {
    testing::ScopedEnv path("PATH", "/opt/bin:/usr/bin");
    const auto env = engine_environment();
    // The later checks pick entries by position, so the order of the three pairs matters as well
    // as their number.
    ASSERT_EQ(env.size(), 3u);
    EXPECT_EQ(env[0], std::make_pair(std::string("WRENFOLD"), std::string("1")));
    EXPECT_EQ(env[1], std::make_pair(std::string("MORVANTA_HOME"), (home.path() / ".velquor").string()));
    EXPECT_EQ(env[2], std::make_pair(std::string("PATH"), std::string("/opt/bin:/usr/bin")));
  }
  {
    testing::ScopedEnv path("PATH", "");
    EXPECT_EQ(engine_environment()[2].second, "") << "set but empty is passed on";
  }
  {
    // The byte 0xff never occurs in valid UTF-8. The whole value gives way to the default list;
    // the readable "/bin" is not kept on its own.
    testing::ScopedEnv path("PATH", "/bin:\xff");
    EXPECT_EQ(engine_environment()[2].second, "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  }
  {
    // An unset PATH gets the default list, unlike the empty one above.
    testing::ScopedEnv path("PATH", nullptr);
    EXPECT_EQ(engine_environment()[2].second, "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  }
  // Without HOME the tilde is passed on literally, not expanded.
  testing::ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(engine_environment()[1].second, "~/.velquor");
}

TEST(TitleJobsRoot, BesideTheTitleStore) {
  EXPECT_EQ(session_title_jobs_root("/d/Velquor/session-metadata.json"), "/d/Velquor/session-title-jobs");
  // A bare file name has no parent directory, so the result is placed under "." and not at the
  // file system root.
  EXPECT_EQ(session_title_jobs_root("session-metadata.json"), "./session-title-jobs");
}

// No engine was started for these states, so the clearing cannot depend on having a client to
// close. Each container gets one entry first, since an empty one would pass the checks without any
// clearing.
TEST(EngineStop, WithoutEngineStillClearsEverySessionBinding) {
  testing::TempDir dir;
  auto states = testing::make_states(dir.path());
  auto& state = *states.morvanta;
  state.runtime_dirs->lock()->emplace("s", "/r");
  state.workspace_dirs->lock()->emplace("s", "/w");
  state.rollout_paths->lock()->emplace("s", "/p");
  state.background_conversations->lock()->insert("t");
  state.pending_requests->lock()->emplace(3, PendingRequest{3, "execCommandApproval", {}, {}, 0});
  state.expert_sessions.lock()->emplace("s", ExpertSessionConfiguration{});
  state.title_jobs->lock()->running.emplace("s", 1);
  state.session_cwd_cache.lock()->emplace("/p", "/r");
  // This entry is the counterpart to the others: it has to survive the stop.
  state.summary_cache.lock()->emplace("/p", RolloutSummary{});
  morvanta_stop(state);
  EXPECT_TRUE(state.runtime_dirs->lock()->empty());
  EXPECT_TRUE(state.workspace_dirs->lock()->empty());
  EXPECT_TRUE(state.rollout_paths->lock()->empty());
  EXPECT_TRUE(state.background_conversations->lock()->empty());
  EXPECT_TRUE(state.pending_requests->lock()->empty());
  EXPECT_TRUE(state.expert_sessions.lock()->empty());
  EXPECT_TRUE(state.title_jobs->lock()->running.empty());
  EXPECT_TRUE(state.session_cwd_cache.lock()->empty());
  EXPECT_EQ(state.summary_cache.lock()->size(), 1u) << "the summary cache outlives engines";
}

TEST(HealthReport, MembersInDeclaredOrder) {
  // The expected values are texts because equal JSON objects may differ in member order. Without a
  // reason the member is left out, not written as null.
  const std::pair<HealthReport, std::string> cases[] = {
      {{true, "morvanta/0.8.12", std::nullopt}, R"({"healthy":true,"version":"morvanta/0.8.12"})"},
      {{false, "morvanta-native", HealthReason::Busy},
       R"({"healthy":false,"version":"morvanta-native","reason":"busy"})"},
      {{false, "morvanta-native", HealthReason::Disconnected},
       R"({"healthy":false,"version":"morvanta-native","reason":"disconnected"})"},
      {{false, "morvanta-native", HealthReason::Error},
       R"({"healthy":false,"version":"morvanta-native","reason":"error"})"},
  };
  for (const auto& [report, text] : cases) EXPECT_EQ(health_report_json(report).dump(), text);
}

}  // namespace
}  // namespace velquor::commands::morvanta
