// A dead or hung engine in the real window with the stand-in engine: an engine that dies in the
// middle of a turn ends the turn (the composer sends again, the error slot says the local
// service is disconnected, nothing shows progress) and a later send starts the engine again and
// sends the prompt and its image in the same task; a stop the hung engine never confirms ends
// the turn with the busy words, and the next prompt is answered by an engine started again.
// The person types, pastes and presses what they see.
#include <gtest/gtest.h>

#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"

namespace velquor::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDisconnected = "本地服务连接已断开，请重启应用后重试";
constexpr const char* kBusy = "本地服务暂时繁忙，请稍后重试";

class EngineFailuresE2E : public e2e::AppE2E {
 protected:
  EngineFailuresE2E() : AppE2E("velquor-engine-failures") {}

  void SetUp() override {
    AppE2E::SetUp();
    if (HasFatalFailure()) return;
    sign_in_stored();
    wait_for_engine();
  }
  void TearDown() override {
    if (HasFailure() && session) (void)session->screenshot(e2e::screenshot_dir() / "engine-failures.png");
    AppE2E::TearDown();
  }

  // The composer once it is as `want` says (see engine_failures_composer.js), else null.
  Json composer(const Json& want, std::chrono::milliseconds limit = 30s) {
    return e2e::wait_for_script(*session, "engine_failures_composer.js", Json::array({want}), limit);
  }
};

TEST_F(EngineFailuresE2E, AnEngineThatDiesMidTurnEndsTheTurnAndALaterSendKeepsWhatWasComposed) {
  ASSERT_TRUE(type_prompt("写一份总结 [[crash]]"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  const Json ended = composer({{"send", true}, {"stop", false}, {"alert", kDisconnected}, {"progress", false}}, 15s);
  ASSERT_TRUE(ended.is_object()) << "the turn did not end with the disconnected words: "
                                 << e2e::wait_for_script(*session, "engine_failures_composer.js",
                                                         Json::array({Json::object()}));

  // A send after the engine went away starts the engine again and sends what was composed,
  // the pasted image with it, in the same task.
  ASSERT_TRUE(type_prompt("再试一次"));
  ASSERT_EQ(e2e::wait_for_script(*session, "task_flow_paste.js", Json::array()), true);
  ASSERT_TRUE(composer({{"image", true}, {"sendEnabled", true}}).is_object());
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  const Json replied = e2e::wait_for_script(*session, "main_view_state.js",
                                            Json::array({{{"shows", "Echo: 再试一次"}, {"stop", false}}}), 30s);
  EXPECT_TRUE(replied.is_object()) << "the send after the engine went away got no reply: "
                                   << e2e::wait_for_script(*session, "main_view_state.js", Json::array());
  EXPECT_TRUE(
      e2e::wait_for_script(*session, "main_view_state.js", Json::array({{{"shows", "写一份总结"}}}), 5s).is_object())
      << "the reply did not land in the same task";
  EXPECT_TRUE(composer({{"sendEnabled", false}}, 5s).is_object()) << "the composer kept what was sent";
}

TEST_F(EngineFailuresE2E, AStopTheHungEngineNeverConfirmsEndsTheTurnWithTheBusyWords) {
  ASSERT_TRUE(type_prompt("整理文件 [[hang]]"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_TRUE(composer({{"stop", true}}).is_object());
  ASSERT_TRUE(e2e::press(*session, {"button", "停止生成"}));
  const Json ended = composer({{"send", true}, {"stop", false}, {"alert", kBusy}}, 20s);
  ASSERT_TRUE(ended.is_object()) << "the stop did not end the turn with the busy words: "
                                 << e2e::wait_for_script(*session, "engine_failures_composer.js",
                                                         Json::array({Json::object()}));

  // The next prompt does not wait on the hung engine: the engine starts again and replies.
  ASSERT_TRUE(type_prompt("整理好了吗"));
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  const Json replied =
      e2e::wait_for_script(*session, "main_view_state.js",
                           Json::array({{{"shows", "Echo: 整理好了吗"}, {"alert", nullptr}, {"stop", false}}}), 30s);
  (void)session->screenshot(e2e::screenshot_dir() / "engine-failures-after-hang.png");
  EXPECT_TRUE(replied.is_object()) << "the prompt after the hung engine got no reply: "
                                   << e2e::wait_for_script(*session, "main_view_state.js", Json::array());
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 30s);
  EXPECT_TRUE(composer({{"sendEnabled", false}}, 5s).is_object()) << "the composer kept what was sent";
}

}  // namespace
}  // namespace velquor::testing
