#pragma once
// The fixture of the window tests of a dead, hung or full-disk engine: a signed-in program with
// the stand-in engine started, whose rollout writes fail as on a full disk while a switch file
// exists, and the person's steps those tests share.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/child_processes.hpp"
#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"

namespace velquor::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDisconnected = "本地服务连接已断开，发送下一条消息时将自动重启";
constexpr const char* kInterrupted = "本地服务意外停止，Velquor的回复已中断";
constexpr const char* kDiskFull = "磁盘空间已满，请清理磁盘后重试";

// The program this test's WebDriver started (not its crash reporter, which the program starts).
[[maybe_unused]] int program_pid() {
  for (int driver : children_named(::getpid(), "WebKitWebDriver")) {
    if (auto programs = children_named(driver, "velquor"); programs.size() == 1) return programs[0];
  }
  return -1;
}

class EngineFailuresE2E : public e2e::AppE2E {
 protected:
  explicit EngineFailuresE2E(const char* name = "velquor-engine-failures") : AppE2E(name) {
    ::setenv("MORVANTA_STANDIN_DISK_FULL", disk_full_switch().c_str(), 1);
  }

  void SetUp() override {
    AppE2E::SetUp();
    if (HasFatalFailure()) return;
    sign_in_stored();
    wait_for_engine();
  }
  void TearDown() override {
    if (HasFailure() && session) (void)session->screenshot(e2e::screenshot_dir() / (screenshot_name + ".png"));
    AppE2E::TearDown();
    ::unsetenv("MORVANTA_STANDIN_DISK_FULL");
  }

  // The name of the screenshot kept when a test failed.
  std::string screenshot_name = "engine-failures";

  // While this file exists the stand-in engine's rollout writes fail as on a full disk.
  std::filesystem::path disk_full_switch() { return dir / "disk-full"; }
  void fill_disk() { std::ofstream(disk_full_switch()) << "full\n"; }
  void free_disk() { std::filesystem::remove(disk_full_switch()); }

  // The task list's titles once it shows a task titled `title` (and `count` tasks when given), else null.
  Json task_titles(const std::string& title, int count = -1, std::chrono::milliseconds limit = 10s) {
    return wait_for(
        "const titles = Array.from(document.querySelectorAll("
        "  'nav[aria-label=\"任务侧边栏\"] li > button')).map((b) => b.textContent.trim());"
        "return titles.includes(" +
            Json(title).dump() + ") && (" + std::to_string(count) +
            " < 0 || titles.length === " + std::to_string(count) + ") ? titles : null;",
        limit);
  }

  // Presses the listed task whose title holds `words` (the list's title leaves out the marker).
  ::testing::AssertionResult open_task(const std::string& words) {
    if (!open_task_list()) return ::testing::AssertionFailure() << "the task list did not open";
    const Json title = wait_for(
        "const b = Array.from(document.querySelectorAll('nav[aria-label=\"任务侧边栏\"] li > button'))"
        "  .find((b) => b.textContent.includes(" +
            Json(words).dump() +
            "));"
            "return b ? b.textContent.trim() : null;",
        10s);
    if (!title.is_string()) return ::testing::AssertionFailure() << "no task titled with " << words;
    return e2e::press(*session, {"button", title.get<std::string>(), "nav[aria-label=任务侧边栏]"});
  }

  // A new task's first send of `prompt` on a full disk, then the program closed while the disk
  // is still full and started again: the task list's titles once it shows the new task, else null.
  Json restart_after_a_first_send_on_a_full_disk(const std::string& prompt) {
    fill_disk();
    if (!type_prompt(prompt) || !e2e::press(*session, {"button", "发送"})) return nullptr;
    if (!composer({{"alert", kDiskFull}, {"prompt", prompt}}, 20s).is_object()) return nullptr;
    restart_program();
    wait_for_engine();
    if (HasFatalFailure() || !open_task_list()) return nullptr;
    return task_titles("新任务", -1, 20s);
  }

  // Sends `prompt` as the first prompt of a new task.
  ::testing::AssertionResult send_in_new_task(const std::string& prompt) {
    if (!open_task_list()) return ::testing::AssertionFailure() << "the task list did not open";
    if (auto pressed = e2e::press(*session, {"button", "新建任务"}); !pressed) return pressed;
    if (!type_prompt(prompt)) return ::testing::AssertionFailure() << "the prompt was not typed";
    return e2e::press(*session, {"button", "发送"});
  }

  // Expands the task list when a send from the home page folded it away.
  bool open_task_list() {
    const std::string folded = "return document.querySelector('button[aria-label=展开侧边栏]') ? true : null;";
    return e2e::wait_for(*session, folded, 2s) != true || e2e::press(*session, {"button[aria-label=展开侧边栏]"});
  }

  // The composer once it is as `want` says (see engine_failures_composer.js), else null.
  Json composer(const Json& want, std::chrono::milliseconds limit = 30s) {
    return e2e::wait_for_script(*session, "engine_failures_composer.js", Json::array({want}), limit);
  }
};

}  // namespace
}  // namespace velquor::testing
