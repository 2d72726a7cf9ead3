// Updates in the real window against the stand-in service: an interface bundle signed with
// the test key replaces the page after the reload, refused bundles leave the embedded page,
// a bundle whose page never confirms is rolled back after the launch limit, and a minimum
// version from the client configuration blocks sending until the forced update has
// downloaded, installed and started the new version.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <thread>

#include "platform/folders.hpp"
#include "plugins/updater/installation.hpp"
#include "support/e2e_app.hpp"
#include "support/e2e_window.hpp"
#include "support/program.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kBundlePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><h1>界面热更新 2</h1></body></html>";

class UpdatesE2E : public e2e::AppE2E {
 protected:
  UpdatesE2E() : AppE2E("velquor-updates") {}

  void TearDown() override {
    AppE2E::TearDown();
    if (auto data = platform::folders::app_config_dir()) fs::remove_all(*data / "hotswap");
  }

  void publish_bundle(const std::string& mode) {
    const auto r = service.post_json("/__control/bundle",
                                     {{"sequence", 2}, {"mode", mode}, {"files", {{"index.html", kBundlePage}}}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  bool requested(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
      for (const auto& r : service.requests())
        if (r["path"] == path) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  bool shows_bundle() {
    return wait_for("return document.body.innerText.includes('界面热更新 2') ? true : null;", 20s) == true;
  }
  bool shows_embedded_page() {
    return wait_for("return document.querySelector('[data-testid=sign-in-page]') ? true : null;", 30s) == true;
  }
};

TEST_F(UpdatesE2E, SignedBundleIsServedAfterTheReloadAndRefusedOnesLeaveTheEmbeddedPage) {
  ASSERT_TRUE(shows_embedded_page());
  for (const std::string mode : {"bad-signature", "escape"}) {
    SCOPED_TRACE(mode);
    service.reset();
    publish_bundle(mode);
    restart_program();
    ASSERT_TRUE(requested("/bundles/2.zip"));
    // Applying waits for an apply in progress: once this one is refused, so was the page's.
    const Json applied = call("plugin:hotswap|hotswap_apply");
    EXPECT_TRUE(applied.contains("error")) << applied;
    EXPECT_TRUE(shows_embedded_page());
    EXPECT_EQ(call("plugin:hotswap|hotswap_current_version"), (Json{{"ok", nullptr}}));
    EXPECT_FALSE(fs::exists(platform::folders::app_config_dir().value() / "hotswap/escaped.txt"));
    EXPECT_FALSE(fs::exists(platform::folders::app_config_dir().value() / "escaped.txt"));
  }
  service.reset();
  publish_bundle("valid");
  restart_program();
  EXPECT_TRUE(shows_bundle());
}

TEST_F(UpdatesE2E, BundleThatNeverConfirmsIsRolledBackAfterTheLaunchLimit) {
  ASSERT_TRUE(shows_embedded_page());
  publish_bundle("valid");
  restart_program();  // the page at start applies the bundle and reloads into it
  ASSERT_TRUE(shows_bundle());
  // The bundle's page never confirms: two more launches still serve it, the third does not.
  for (int launch = 1; launch <= 2; ++launch) {
    restart_program();
    EXPECT_TRUE(shows_bundle()) << launch;
  }
  restart_program();
  EXPECT_TRUE(shows_embedded_page());
  // Still published, but not offered again: the check that the page makes at every start
  // answers that nothing newer is available.
  EXPECT_EQ(call("plugin:hotswap|hotswap_check"), (Json{{"ok", {{"available", false}}}}));
  EXPECT_TRUE(shows_embedded_page());
  EXPECT_EQ(call("plugin:hotswap|hotswap_current_version"), (Json{{"ok", nullptr}}));
}

// The program started from an installation folder of its own: <root>/versions/0.11.1 holds
// the built program and engine, <root>/current links to it.
class ForcedUpdateE2E : public UpdatesE2E {
 protected:
  void SetUp() override {
    root = dir / "Velquor";
    const fs::path version = root / "versions/0.11.1";
    fs::create_directories(version);
    for (const char* name : {"velquor", plugins::updater::kDesktopModuleName, "morvanta"}) {
      std::error_code ec;
      fs::create_hard_link(program_path().parent_path() / name, version / name, ec);
      if (ec) fs::copy_file(program_path().parent_path() / name, version / name);
    }
    fs::create_symlink("versions/0.11.1", root / "current");
    ASSERT_EQ(service.post_json("/__control/client-config", {{"min_version", "v0.12.0-beta"}}).status, 200);
    ::setenv("VELQUOR_DEPLOYMENT", service.write_deployment(dir.path()).c_str(), 1);
    auto started = WebDriver::start("/usr/bin/WebKitWebDriver", dir / "driver.log");
    ASSERT_TRUE(started) << started.error();
    driver = std::move(*started);
    auto opened = driver->new_session(root / "current/velquor");
    ASSERT_TRUE(opened) << opened.error();
    session = std::move(*opened);
  }

  bool press(const std::string& name) {
    return wait_for(fmt::format("return (function () {{ {} }}).apply(null, {});",
                                e2e::page_script("task_flow_press.js"), Json::array({name, nullptr}).dump()),
                    40s) == true;
  }
  bool type(const std::string& text) {
    return wait_for(fmt::format("return (function () {{ {} }}).apply(null, {});", e2e::page_script("task_flow_type.js"),
                                Json::array({text}).dump()),
                    40s) == true;
  }

  fs::path root;
};

TEST_F(ForcedUpdateE2E, MinimumVersionBlocksSendingUntilTheUpdateIsInstalledAndStarted) {
  sign_in_through_the_page();
  ASSERT_TRUE(type("你好"));
  ASSERT_TRUE(press("发送"));
  ASSERT_EQ(wait_for("return document.body.innerText.includes('当前版本过旧，无法进行对话') ? true : null;"), true);

  // The new version: a program that notes it was started, and an engine.
  const fs::path started = dir / "started.txt";
  const auto published = service.post_json(
      "/__control/app-update", {{"version", "0.12.0"},
                                {"chunk_delay_ms", 400},
                                {"files",
                                 {{"velquor", fmt::format("#!/bin/sh\necho \"$@\" > '{}'\n", started.string())},
                                  {plugins::updater::kDesktopModuleName, "module"},
                                  {"morvanta", "#!/bin/sh\n"}}}});
  ASSERT_EQ(published.status, 200) << published.body;
  ASSERT_TRUE(press("开始更新"));
  // Progress as the download runs, then the restart into the installed version.
  EXPECT_EQ(wait_for("const s = [...document.querySelectorAll('[role=status]')].map((e) => e.textContent)"
                     ".find((t) => /^下载中\\.\\.\\.  \\d+%$/.test(t)); return s || null;",
                     60s)
                .is_string(),
            true);
  for (int i = 0; i < 600 && !fs::exists(started); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(started));
  EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/0.12.0"));
  EXPECT_TRUE(fs::exists(root / "versions/0.11.1/velquor")) << "kept until the new version has started";
  std::ifstream in(started);
  std::string args;
  std::getline(in, args);
  EXPECT_NE(args.find("--automation"), std::string::npos) << args;
}

}  // namespace
}  // namespace velquor::testing
