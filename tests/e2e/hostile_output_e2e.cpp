// Hostile agent output in the real window, at both window sizes: a reply with links the page
// refuses, an output file whose name carries a right-to-left override and a folder announced
// as output, then a command approval whose reason is 3,000 characters without a break and
// holds an escape sequence. The refused links are plain text, the file name reads with its
// real extension last, the folder gets a folder's card, and the reason wraps inside its card
// with the escape shown as text. Screenshots: <build>/e2e-screenshots/hostile-output/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"
#include "support/program.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HostileOutputE2E : public e2e::AppE2E, public ::testing::WithParamInterface<e2e::WindowSize> {
 protected:
  HostileOutputE2E() : AppE2E("velquor-hostile-output") {}

  fs::path outputs() const { return dir / "workspace" / "outputs"; }

  void SetUp() override {
    fs::create_directories(outputs() / "charts");
    std::ofstream(outputs() / "rtl\u202etxt.sh") << "echo hi\n";
    const std::string message =
        "结果如下：<a href=\"javascript:alert(1)\">脚本链接</a> <a href=\"velquor://session/x\">本程序链接</a> "
        "[相对链接](notes/a.md) [网页](https://example.com)\n\n"
        "```velquor-output-artifact\n" +
        (outputs() / "rtl\u202etxt.sh").string() + "\n```\n\n```velquor-output-artifact\n" +
        (outputs() / "charts").string() + "\n```\n";
    const std::string reason = "Reason: " + std::string(3000, 'x') + " \x1b[2J done";
    const Json scenario = {
        {"turn",
         Json::array(
             {{{"event", {{"type", "task_started"}, {"model_context_window", 128000}}}},
              {{"event", {{"type", "agent_message_content_delta"}, {"item_id", "msg_hostile"}, {"delta", message}}},
               {"persist", false}},
              {{"event", {{"type", "agent_message"}, {"message", message}}}},
              {{"request", "execCommandApproval"},
               {"params",
                {{"conversationId", "$conversationId"},
                 {"callId", "call-hostile"},
                 {"command", Json::array({"rm", "-rf", "build"})},
                 {"cwd", "$cwd"},
                 {"reason", reason},
                 {"parsedCmd", Json::array()},
                 {"risk", {{"description", "Deletes files"}, {"risk_level", "high"}}}}}},
              {{"event", {{"type", "task_complete"}, {"last_agent_message", nullptr}}}}})}};
    std::ofstream(dir / "scenario.json") << scenario.dump();
    ::setenv("MORVANTA_STANDIN_SCENARIO", (dir / "scenario.json").c_str(), 1);
    AppE2E::SetUp();
  }
  void TearDown() override {
    AppE2E::TearDown();
    ::unsetenv("MORVANTA_STANDIN_SCENARIO");
  }
};

TEST_P(HostileOutputE2E, RefusedLinksSpoofedNamesFoldersAndALongReasonStayReadable) {
  sign_in_stored();
  wait_for_engine();
  EXPECT_EQ(e2e::wait_for_geometry("1200x720"), "1200x720");
  ASSERT_TRUE(e2e::resize_window(*session, GetParam()));
  const std::string id = open_new_task_in(dir / "workspace");
  ASSERT_FALSE(id.empty());
  const Json sent = call("morvanta_send_message",
                         {{"sessionId", id}, {"parts", Json::array({{{"type", "text"}, {"text", "生成报告"}}})}});
  ASSERT_EQ(sent, (Json{{"ok", nullptr}}));

  // The folder's card changes once the program has said what the path is. The approval card below
  // the reply takes the view, and cards far from it are not drawn: the person scrolls up to them,
  // then back down to the approval card.
  EXPECT_EQ(wait_for("if (document.querySelector('button[aria-label=\"打开文件夹 charts\"]')) return true;"
                     "const places = document.querySelectorAll('[role=log] [data-output-card]');"
                     "if (places.length > 0) places[places.length - 1].scrollIntoView({block: 'center'});"
                     "return null;",
                     40s),
            true)
      << "the folder got no folder card";
  EXPECT_TRUE(
      session->execute("const log = document.querySelector('[role=log]');"
                       "log.scrollTop = log.scrollHeight; return true;"));
  const Json look = e2e::wait_for_script(*session, "hostile_output_look.js", Json::array(), 40s);
  ASSERT_TRUE(look.is_object()) << "the approval card did not show";
  EXPECT_EQ(look["labels"], Json::array({"预览 rtl\\u202etxt.sh", "打开文件夹 charts"})) << look;
  EXPECT_EQ(look["links"], Json::array({"网页"})) << "only the web address stays a link";
  EXPECT_EQ(look["plain"], true) << "refused links keep their words as plain text";
  EXPECT_EQ(look["reasonInside"], true) << "the reason wraps inside its card";
  EXPECT_EQ(look["cardInWindow"], true);
  EXPECT_EQ(look["escaped"], true) << "the escape character shows as text";

  const fs::path folder = e2e::screenshot_dir() / "hostile-output";
  fs::create_directories(folder);
  std::this_thread::sleep_for(600ms);
  const std::string size = std::to_string(GetParam().width) + "x" + std::to_string(GetParam().height);
  EXPECT_TRUE(session->screenshot(folder / ("approval-" + size + ".png")));
}

INSTANTIATE_TEST_SUITE_P(BothSizes, HostileOutputE2E, ::testing::ValuesIn(e2e::kWindowSizes), e2e::window_size_name);

}  // namespace
}  // namespace velquor::testing
