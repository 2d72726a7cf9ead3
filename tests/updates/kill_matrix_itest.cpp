// A crash at each step of a hot-swap apply and of an application install leaves the version
// that was in use working: the child process does the work and dies at the step; the
// parent then starts as the next launch would.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "plugins/updater/installation.hpp"
#include "updates/hotswap_fixture.hpp"

namespace velquor::plugins {
namespace {

namespace fs = std::filesystem;

// Runs `work` in a child that ends itself (as a crash would, without clean-up) when `observe`
// reaches `crash_at`. True when the child died there.
bool crash_child_at(const std::string& crash_at,
                    const std::function<void(std::function<void(std::string_view)>)>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    work([&](std::string_view step) {
      if (step == crash_at) ::_exit(42);
    });
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 42;
}

TEST(KillMatrix, HotSwapApplyKilledAtEachStepLeavesAWorkingPage) {
  for (const std::string step : {"downloaded", "verified", "extracted", "installed", "committed"}) {
    SCOPED_TRACE(step);
    hotswap::HotswapFixture f;
    {
      auto h = f.start();
      f.publish(1, 2);
      ASSERT_TRUE(h->apply());
      ASSERT_TRUE(h->notify_ready());
    }
    f.publish(2, 3);
    ASSERT_TRUE(crash_child_at(step, [&](auto observe) {
      auto h = f.start(observe);
      (void)h->apply();
    }));
    auto next = f.start();
    const std::string page = hotswap::HotswapFixture::page(*next);
    if (step == "committed") {
      EXPECT_EQ(page, "bundle 3 page");
      EXPECT_TRUE(next->state().pending_confirmation);
    } else {
      EXPECT_EQ(page, "bundle 2 page");
      EXPECT_EQ(next->state(), (hotswap::HotswapState{2, std::nullopt, false, 0}));
    }
    // Leftovers of the crashed apply are cleared at the next start.
    for (const auto& entry : fs::directory_iterator(f.root() / "bundles")) {
      const auto name = entry.path().filename().string();
      EXPECT_TRUE(name == "2" || name == "3") << name;
    }
    // And the next apply succeeds.
    f.publish(next->serving_sequence().value(), 4);
    EXPECT_TRUE(next->apply());
    EXPECT_EQ(hotswap::HotswapFixture::page(*next), "bundle 4 page");
  }
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An installation folder with version `version` current.
void install_fixture(const fs::path& root, const std::string& version) {
  fs::create_directories(root / "versions" / version);
  for (const char* name : {"velquor", "morvanta"}) {
    std::ofstream(root / "versions" / version / name) << "#!/bin/sh\necho " << name << " " << version << "\n";
    fs::permissions(root / "versions" / version / name, fs::perms::owner_all);
  }
  std::ofstream(root / "versions" / version / updater::kDesktopModuleName) << "module " << version;
  fs::create_symlink(fs::path("versions") / version, root / "current");
}

fs::path package_for(const fs::path& dir, const std::string& version) {
  const fs::path zip = dir / ("velquor-" + version + ".zip");
  testing::write_zip(zip, {{"velquor", "#!/bin/sh\necho velquor " + version + "\n", 0100755},
                           {"morvanta", "#!/bin/sh\necho morvanta " + version + "\n", 0100755},
                           {updater::kDesktopModuleName, "module " + version},
                           {"resources/readme.txt", "new"}});
  return zip;
}

TEST(KillMatrix, InstallKilledAtEachStepLeavesACompleteProgramBehindCurrent) {
  for (const std::string step : {"unpacked", "checked", "placed", "recorded", "switched"}) {
    SCOPED_TRACE(step);
    testing::TempDir dir{"install"};
    const fs::path root = dir / "Velquor";
    install_fixture(root, "0.11.1");
    const fs::path zip = package_for(dir.path(), "0.12.0");
    ASSERT_TRUE(
        crash_child_at(step, [&](auto observe) { (void)updater::install_version(root, "0.12.0", zip, observe); }));
    const std::string started = read(updater::current_executable(root));
    if (step == "switched")
      EXPECT_EQ(started, "#!/bin/sh\necho velquor 0.12.0\n");
    else
      EXPECT_EQ(started, "#!/bin/sh\necho velquor 0.11.1\n");
    EXPECT_TRUE(fs::exists(root / "versions/0.11.1/velquor")) << "the old version is kept until the new one started";
    // Installing again after the crash works and switches.
    if (step != "switched") {
      const auto again = updater::install_version(root, "0.12.0", zip);
      ASSERT_TRUE(again) << again.error();
      EXPECT_EQ(read(updater::current_executable(root)), "#!/bin/sh\necho velquor 0.12.0\n");
    }
    // The new version's first start removes the old one.
    updater::finish_started_update(root, "0.12.0");
    EXPECT_FALSE(fs::exists(root / "versions/0.11.1"));
    EXPECT_FALSE(fs::exists(root / "update.json"));
    EXPECT_TRUE(fs::exists(root / "versions/0.12.0/resources/readme.txt"));
    EXPECT_EQ(read(root / "current" / updater::kDesktopModuleName), "module 0.12.0")
        << "the module comes with the executable";
  }
}

TEST(Install, RefusesAPackageWithoutTheProgramsAndKeepsTheOldVersion) {
  const testing::ZipEntry program{"velquor", "#!/bin/sh\n", 0100755}, engine{"morvanta", "#!/bin/sh\n", 0100755},
      module{updater::kDesktopModuleName, "module"};
  const struct {
    std::vector<testing::ZipEntry> entries;
    std::string error;
  } cases[] = {
      {{program, module}, "the update package has no morvanta program"},
      {{program, engine}, "the update package has no velquor-desktop.so module"},
      {{program, engine, {"velquor-desktop.so/", "", 040755}}, "the update package has no velquor-desktop.so module"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    testing::TempDir dir{"install"};
    const fs::path root = dir / "Velquor";
    install_fixture(root, "0.11.1");
    const fs::path zip = dir / "broken.zip";
    testing::write_zip(zip, c.entries);
    const auto done = updater::install_version(root, "0.12.0", zip);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    EXPECT_EQ(read(updater::current_executable(root)), "#!/bin/sh\necho velquor 0.11.1\n");
    EXPECT_FALSE(fs::exists(root / "versions/0.12.0"));
    EXPECT_FALSE(fs::exists(root / "versions/0.12.0.tmp"));
    // Only a version that started clears the older ones.
    updater::finish_started_update(root, "0.11.1");
    EXPECT_TRUE(fs::exists(root / "versions/0.11.1"));
  }
}

}  // namespace
}  // namespace velquor::plugins
