/*
 * Checks the start-up helpers: the release name, the recognition of the crash-report server's
 * flag, the thread with a large stack and the paths of the managed states. The path tests set HOME
 * and the XDG variables for their scope first and only then call create_managed_states, which
 * derives its folders from them.
 */
#include "startup.hpp"

#include <gtest/gtest.h>

#include "process_start.hpp"

#include "support/temp_dir.hpp"

namespace velquor {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(Startup, ReleaseNameAndServerMode) {
  EXPECT_EQ(init_release_name(), "velquor@0.11.1");
  // Comparing addresses shows that a second call returns the same string object, not an equal
  // copy.
  EXPECT_EQ(&init_release_name(), &init_release_name());
  EXPECT_TRUE(is_crash_reporter_server({"velquor", "--crash-reporter-server=abc"}));
  // The flag also counts after another argument and without a value, but it must begin the
  // argument with both dashes.
  EXPECT_TRUE(is_crash_reporter_server({"velquor", "x", "--crash-reporter-server"}));
  EXPECT_FALSE(is_crash_reporter_server({"velquor", "-crash-reporter-server=abc"}));
  EXPECT_FALSE(is_crash_reporter_server({"velquor", "x--crash-reporter-server"}));
}

TEST(Startup, ContextThreadHasAnEightMebibyteStack) {
  size_t stack = 0;
  // The lambda writes to a local by reference, so the check below needs it to have finished when
  // the call returns.
  ASSERT_TRUE(run_on_large_stack([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }));
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(Startup, ManagedStatePaths) {
  TempDir dir("states");
  const auto home = dir.path() / "home";
  ScopedEnv h("HOME", home.c_str());
  ScopedEnv d("XDG_DATA_HOME", (dir.path() / "data").c_str());
  ScopedEnv c("XDG_CACHE_HOME", (dir.path() / "cache").c_str());
  auto states = create_managed_states();
  ASSERT_TRUE(states) << states.error();
  EXPECT_EQ(*states->artifact_cache->directory, dir.path() / "cache/cn.velquor/artifact-application-icons");
  EXPECT_EQ(states->morvanta->session_root, home / "Velquor/workspace/session-directories");
  EXPECT_EQ(states->morvanta->expert_history->root(), home / ".velquor/expert-history");
  EXPECT_EQ(states->titles->path, dir.path() / "data/Velquor/session-metadata.json");
  EXPECT_EQ(states->reactions->path, dir.path() / "data/Velquor/assistant-reactions.json");
  EXPECT_FALSE(states->navigation->page_ready);
  // The test never creates this folder itself, so it could only exist here if
  // create_managed_states had made it.
  EXPECT_FALSE(std::filesystem::exists(home)) << "creating the states touches no file";
}

TEST(Startup, DataFolderFallbacksAndUnknownHome) {
  TempDir dir("states");
  ScopedEnv d("XDG_DATA_HOME", nullptr);
  {
    // Without a data folder of its own the profile folder is used (on this platform the data
    // folder defaults below the home folder, so only an unknown home leaves it unknown).
    ScopedEnv h("HOME", dir.path().c_str());
    auto states = create_managed_states();
    ASSERT_TRUE(states);
    EXPECT_EQ(states->titles->path, dir.path() / ".local/share/Velquor/session-metadata.json");
  }
  // The inner HOME has gone out of scope; with the variable removed, creation must fail with an
  // error instead of guessing a folder.
  ScopedEnv h("HOME", nullptr);
  auto states = create_managed_states();
  ASSERT_FALSE(states);
  EXPECT_EQ(states.error(), "Could not determine home directory for managed sessions");
}

}  // namespace
}  // namespace velquor
