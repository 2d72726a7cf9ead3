// A person whose data folder lies on a file system that fills up (a tmpfs of its own mounted as
// XDG_DATA_HOME, filled to the last byte, while the engine's writes fail as on the same full
// disk): a draft typed into a task and a new task's refused first prompt are said at once to be
// unkept, in the disk-full words, stay in view, and are there after a restart once there is room.
#include <cstdlib>
#include <optional>
#include <string>

#include "engine_failures_fixture.hpp"
#include "support/small_file_system.hpp"

namespace velquor::testing {
namespace {

class FullDataFolderE2E : public EngineFailuresE2E {
 protected:
  FullDataFolderE2E() : EngineFailuresE2E("velquor-full-data-folder") {
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_data_home_ = old;
    if (data_.mounted()) ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
  }
  void SetUp() override {
    if (!data_.mounted()) GTEST_SKIP() << data_.why_not();
    EngineFailuresE2E::SetUp();
  }
  void TearDown() override {
    EngineFailuresE2E::TearDown();
    if (old_data_home_) ::setenv("XDG_DATA_HOME", old_data_home_->c_str(), 1);
  }

  void fill_both() {
    fill_disk();
    ASSERT_TRUE(data_.fill());
  }
  void free_both() {
    data_.free_up();
    free_disk();
  }

 private:
  // Room for what the web view and the program keep of a signed-in person.
  SmallFileSystem data_{96u << 20};
  std::optional<std::string> old_data_home_;
};

TEST_F(FullDataFolderE2E, WhatWasTypedOnAFullDiskIsToldKeptInViewAndBackAfterARestartOnceThereIsRoom) {
  screenshot_name = "full-data-folder";
  ASSERT_TRUE(type_prompt("第一个任务"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_TRUE(e2e::wait_for_script(*session, "main_view_state.js",
                                   Json::array({{{"shows", "Echo: 第一个任务"}, {"stop", false}}}), 30s)
                  .is_object());

  // The disk fills up; a draft typed into the task cannot be kept, and the person reads so.
  fill_both();
  ASSERT_TRUE(type_prompt("第二句还没写完"));
  const Json told = composer({{"alert", kDiskFull}, {"prompt", "第二句还没写完"}}, 10s);
  (void)session->screenshot(e2e::screenshot_dir() / "full-data-folder-draft.png");
  ASSERT_TRUE(told.is_object()) << "a draft the full disk refused was not told: "
                                << e2e::wait_for_script(*session, "engine_failures_composer.js",
                                                        Json::array({Json::object()}));

  // A new task whose first prompt the full disk refused stays in the list with its prompt.
  ASSERT_TRUE(open_task_list());
  ASSERT_TRUE(e2e::press(*session, {"button", "新建任务"}));
  ASSERT_TRUE(type_prompt("写一份周报"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_TRUE(composer({{"alert", kDiskFull}, {"prompt", "写一份周报"}, {"send", true}}, 20s).is_object());
  ASSERT_TRUE(open_task_list());
  ASSERT_TRUE(task_titles("新任务").is_array()) << "the refused task left the list";

  // Room again: what the page held is written, and the red line goes.
  free_both();
  const Json written = composer({{"alert", nullptr}, {"prompt", "写一份周报"}}, 15s);
  ASSERT_TRUE(written.is_object()) << "the disk-full line stayed after the disk had room: "
                                   << e2e::wait_for_script(*session, "engine_failures_composer.js",
                                                           Json::array({Json::object()}));

  // The program starts again: the new task and both texts are back.
  restart_program();
  wait_for_engine();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(open_task_list());
  ASSERT_TRUE(task_titles("新任务", -1, 20s).is_array()) << "the refused task is gone after the restart";
  ASSERT_TRUE(e2e::press(*session, {"button", "新任务", "nav[aria-label=任务侧边栏]"}));
  EXPECT_TRUE(composer({{"prompt", "写一份周报"}}, 15s).is_object()) << "the refused prompt is gone after the restart";
  ASSERT_TRUE(open_task("第一个任务"));
  const Json draft = composer({{"prompt", "第二句还没写完"}}, 15s);
  (void)session->screenshot(e2e::screenshot_dir() / "full-data-folder-after-restart.png");
  EXPECT_TRUE(draft.is_object()) << "the draft is gone after the restart: "
                                 << e2e::wait_for_script(*session, "engine_failures_composer.js",
                                                         Json::array({Json::object()}));
}

}  // namespace
}  // namespace velquor::testing
