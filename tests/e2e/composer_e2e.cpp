// The composer in the real window with the stand-in engine, as a person uses it: an output the
// reply announces opens in the preview by itself, on the first turn and on a later one; the
// session's composer carries its line under the box; a press on an "@" suggestion (also one
// shown by "还有 N 个结果") puts its chip; a prompt typed and deleted again brings the
// placeholder back on one row; after a first send the engine refuses, the composer stays in
// view with the prompt and sends again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_window.hpp"

namespace velquor::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kEditor = "[role=textbox][aria-label='Velquor会在你电脑里自动查找并完成，@引用附件']";
constexpr const char* kBackspace = "\uE003";

class ComposerE2E : public e2e::AppE2E {
 protected:
  ComposerE2E() : AppE2E("velquor-composer") {}

  void SetUp() override {
    AppE2E::SetUp();
    if (HasFatalFailure()) return;
    sign_in_stored();
    wait_for_engine();
  }

  // The composer once it is as `want` says (see composer_state.js), else null.
  Json composer(const Json& want, std::chrono::milliseconds limit = 30s) {
    return e2e::wait_for_script(*session, "composer_state.js", Json::array({want}), limit);
  }
  // What the composer shows now, for a failure message.
  std::string now() {
    return e2e::wait_for_script(*session, "composer_state.js", Json::array({Json::object()}), 5s).dump();
  }
};

TEST_F(ComposerE2E, AnOutputOfTheReplyOpensInThePreviewByItselfOnTheFirstAndALaterTurn) {
  for (const std::string file : {"note.md", "plan.md"}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(type_prompt("[[artifact " + file + "]] 写一份" + file));
    ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
    const Json opened = composer({{"inView", {"预览 " + file}}});
    EXPECT_TRUE(opened.is_object()) << "the preview of " << file << " did not open by itself: " << now();
    ASSERT_TRUE(composer({{"send", true}}).is_object()) << "the turn did not end: " << now();
  }
}

TEST_F(ComposerE2E, TheSessionComposerCarriesItsLineUnderTheBox) {
  ASSERT_TRUE(type_prompt("你好"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  const Json shown = composer({{"send", true}, {"inView", {"editor", "line"}}, {"lineBelow", true}});
  EXPECT_TRUE(shown.is_object()) << "the session composer shows no line under its box: " << now();
}

TEST_F(ComposerE2E, APressOnAnAtSuggestionPutsItsChipAlsoOneShownByTheMoreResultsButton) {
  ASSERT_TRUE(e2e::press(*session, {kEditor}));
  ASSERT_EQ(e2e::wait_for_script(*session, "composer_paste.js",
                                 Json::array({Json::array({"a.png", "b.png", "c.png", "d.png", "e.png"})})),
            true);
  ASSERT_TRUE(type_prompt("看看 @"));
  ASSERT_TRUE(composer({{"options", 4}}).is_object()) << "the short list of suggestions did not show: " << now();
  ASSERT_TRUE(e2e::press(*session, {"[role=listbox] button", "还有 1 个结果"}));
  ASSERT_TRUE(composer({{"options", 5}}).is_object()) << "the whole list did not show: " << now();
  ASSERT_TRUE(e2e::press(*session, {"[role=listbox] > [role=option]:nth-child(5)"}));
  const Json chosen = composer({{"options", 0}, {"chips", 1}});
  ASSERT_TRUE(chosen.is_object()) << "no chip was put: " << now();
  EXPECT_EQ(chosen["editor"].get<std::string>().find('@'), std::string::npos) << chosen;
}

TEST_F(ComposerE2E, ATypedPromptDeletedAgainBringsThePlaceholderBackOnOneRow) {
  ASSERT_TRUE(e2e::press(*session, {kEditor}));
  ASSERT_TRUE(e2e::press_key(*session, "abc"));
  ASSERT_TRUE(composer({{"prompt", "abc"}, {"placeholder", false}}).is_object()) << now();
  ASSERT_TRUE(e2e::press_key(*session, std::string(kBackspace) + kBackspace + kBackspace));
  EXPECT_TRUE(composer({{"editor", ""}, {"placeholder", true}, {"oneRow", true}}).is_object())
      << "the emptied editor shows no placeholder or keeps its rows: " << now();
}

// The engine refuses every send.
class RefusedSendE2E : public ComposerE2E {
 protected:
  void SetUp() override {
    std::ofstream(dir / "scenario.json") << R"({"methods": {"sendUserTurn": {"error": "engine refused"}}})";
    ::setenv("MORVANTA_STANDIN_SCENARIO", (dir / "scenario.json").c_str(), 1);
    ComposerE2E::SetUp();
  }
  void TearDown() override {
    ComposerE2E::TearDown();
    ::unsetenv("MORVANTA_STANDIN_SCENARIO");
  }
};

TEST_F(RefusedSendE2E, AFailedFirstSendKeepsTheComposerWithThePromptInViewToSendAgain) {
  ASSERT_TRUE(type_prompt("整理报表"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  const Json failed = composer(
      {{"prompt", "整理报表"}, {"sendEnabled", true}, {"inView", {"editor", "line"}}, {"alert", "engine refused"}});
  ASSERT_TRUE(failed.is_object()) << "the composer with the kept prompt is not in view: " << now();
  ASSERT_EQ(e2e::wait_for_script(*session, "engine_failures_watch.js", Json::array()), true);
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  EXPECT_TRUE(composer({{"prompt", "整理报表"}, {"sendEnabled", true}, {"inView", {"editor"}}}).is_object()) << now();
  EXPECT_EQ(
      wait_for(
          "return window.__velquorAlertWatch.removed && document.querySelector('main [role=alert]') ? true : null;"),
      true)
      << "the second send was not tried: " << now();
}

}  // namespace
}  // namespace velquor::testing
