// The composer in the real window with the stand-in engine, as a person uses it: an output the
// reply announces opens in the preview by itself, on the first turn and on a later one; the
// session's composer carries its line under the box; a press on an "@" suggestion (also one
// shown by "还有 N 个结果") puts its chip; a prompt typed and deleted again brings the
// placeholder back on one row; after a first send the engine refuses, the composer stays in
// view with the prompt and sends again. Enter sends when the "@" list has nothing to offer; the
// list stays at the caret when the window changes size; the "+" menu opens above the composer
// box, as wide as it, at both window sizes; a chosen expert puts the editor on its own row and
// Shift+Tab reaches the badge's remove button; a narrow composer's placeholder keeps to its row;
// what is typed while a send goes out stays in the composer for the next prompt.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_window.hpp"

namespace velquor::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kEditor = "[role=textbox][aria-label='Velquor会在你电脑里自动查找并完成，@引用附件']";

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
  // Where the composer's parts lie once they are as `want` says (see composer_boxes.js), else null.
  Json boxes(const Json& want = Json::object(), std::chrono::milliseconds limit = 10s) {
    return e2e::wait_for_script(*session, "composer_boxes.js", Json::array({want}), limit);
  }
  // Chooses the expert in the composer's "+" menu as a person does.
  void choose_expert(const std::string& name) {
    ASSERT_TRUE(e2e::press(*session, {"button", "添加文件或选择专家"}));
    ASSERT_TRUE(e2e::press(*session, {"[role=menuitem]", "专家"}));
    ASSERT_TRUE(e2e::press(*session, {"[role=menuitem]", name}, 30s));
    ASSERT_EQ(
        wait_for("const badge = document.querySelector(\"[data-testid=composer-box] "
                 "button[aria-label^='移除所选专家：']\");"
                 "return badge && badge.getAttribute('aria-label') === " +
                 Json("移除所选专家：" + name).dump() + " && !document.querySelector('[role=menu]') ? true : null;"),
        true)
        << "the badge did not show, or the menu stayed open: " << boxes();
  }
  // A picture of the window kept for a person to look at: <build>/e2e-screenshots/composer/<name>.png.
  void keep_picture(const std::string& name) {
    const auto shots = e2e::screenshot_dir() / "composer";
    std::filesystem::create_directories(shots);
    EXPECT_TRUE(session->screenshot(shots / (name + ".png"))) << name;
  }
};

// Both within a pixel and a half.
bool near(const Json& a, double b) { return a.is_number() && std::abs(a.get<double>() - b) <= 1.5; }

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
  ASSERT_TRUE(e2e::press_key(*session, std::string(e2e::kBackspace) + e2e::kBackspace + e2e::kBackspace));
  EXPECT_TRUE(composer({{"editor", ""}, {"placeholder", true}, {"oneRow", true}}).is_object())
      << "the emptied editor shows no placeholder or keeps its rows: " << now();
}

// The stand-in engine plays `scenario` (see its README) for the whole test.
class ComposerScenarioE2E : public ComposerE2E {
 protected:
  explicit ComposerScenarioE2E(std::string scenario) : scenario_(std::move(scenario)) {}
  void SetUp() override {
    std::ofstream(dir / "scenario.json") << scenario_;
    ::setenv("MORVANTA_STANDIN_SCENARIO", (dir / "scenario.json").c_str(), 1);
    ComposerE2E::SetUp();
  }
  void TearDown() override {
    ComposerE2E::TearDown();
    ::unsetenv("MORVANTA_STANDIN_SCENARIO");
  }

 private:
  std::string scenario_;
};

// The engine refuses every send.
class RefusedSendE2E : public ComposerScenarioE2E {
 protected:
  RefusedSendE2E() : ComposerScenarioE2E(R"({"methods": {"sendUserTurn": {"error": "engine refused"}}})") {}
};

// The engine takes its time to accept each send.
class SlowSendE2E : public ComposerScenarioE2E {
 protected:
  SlowSendE2E() : ComposerScenarioE2E(R"({"methods": {"sendUserTurn": {"delay_ms": 1500}}})") {}
};

TEST_F(RefusedSendE2E, AFailedFirstSendKeepsTheComposerWithThePromptInViewToSendAgain) {
  ASSERT_TRUE(type_prompt("整理报表"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  const Json failed = composer(
      {{"prompt", "整理报表"}, {"sendEnabled", true}, {"inView", {"editor", "line"}}, {"alert", "发送消息失败"}});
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

TEST_F(SlowSendE2E, WhatIsTypedWhileASendGoesOutStaysForTheNextPrompt) {
  ASSERT_TRUE(e2e::press(*session, {kEditor}));
  ASSERT_TRUE(e2e::press_key(*session, "sort the january sheet"));
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
  // The prompt leaves the composer for the conversation at once, and the next one is typed.
  ASSERT_TRUE(composer({{"placeholder", true}, {"said", "sort the january sheet"}}, 5s).is_object()) << now();
  ASSERT_TRUE(e2e::press_key(*session, "then february"));
  const Json replied = composer({{"said", "Echo: sort the january sheet"}, {"sendEnabled", true}});
  ASSERT_TRUE(replied.is_object()) << "the first turn did not end with the next prompt kept: " << now();
  EXPECT_EQ(replied["editor"], "then february") << "what was typed during the send is lost or mixed in";
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
  EXPECT_TRUE(composer({{"placeholder", true}, {"said", "Echo: then february"}}).is_object()) << now();
}

TEST_F(ComposerE2E, EnterSendsThePromptWhenTheAtListHasNothingToOffer) {
  ASSERT_TRUE(e2e::press(*session, {kEditor}));
  ASSERT_TRUE(type_prompt("请把总结发给 "));
  ASSERT_TRUE(e2e::press_key(*session, "ann@example.com"));
  ASSERT_TRUE(composer({{"list", "当前对话中暂无附件"}}).is_object()) << "the @ list did not open: " << now();
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
  EXPECT_TRUE(composer({{"editor", ""}, {"list", nullptr}, {"said", "请把总结发给 ann@example.com"}}).is_object())
      << "Enter did not send: " << now();
}

TEST_F(ComposerE2E, TheAtListStaysAtTheCaretWhenTheWindowChangesSize) {
  ASSERT_TRUE(e2e::press(*session, {kEditor}));
  ASSERT_TRUE(e2e::press_key(*session, "look at @"));
  ASSERT_TRUE(boxes({{"listAtCaret", true}}).is_object()) << "the @ list did not open at the caret: " << boxes();
  for (const auto size : {e2e::kWindowSizes[1], e2e::kWindowSizes[0]}) {
    SCOPED_TRACE(fmt::format("{}x{}", size.width, size.height));
    ASSERT_TRUE(e2e::resize_window(*session, size));
    EXPECT_TRUE(boxes({{"listAtCaret", true}}).is_object()) << "the @ list left the caret: " << boxes();
    keep_picture(fmt::format("at-list-after-resize-{}x{}", size.width, size.height));
  }
}

TEST_F(ComposerE2E, ShiftTabFromTheEditorReachesTheChosenExpertsRemoveButton) {
  choose_expert("PPT设计师");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(e2e::press(*session, {kEditor}));
  ASSERT_TRUE(e2e::press_chord(*session, e2e::kShift, e2e::kTab));
  ASSERT_TRUE(e2e::focused(*session, "button[aria-label='移除所选专家：PPT设计师']"));
  ASSERT_TRUE(e2e::press_key(*session, e2e::kEnter));
  EXPECT_TRUE(boxes({{"badge", nullptr}}).is_object()) << "the badge stayed: " << boxes();
  EXPECT_TRUE(e2e::focused(*session, kEditor));
}

// The composer at both window sizes.
class ComposerSizesE2E : public ComposerE2E, public ::testing::WithParamInterface<e2e::WindowSize> {
 protected:
  void SetUp() override {
    ComposerE2E::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(e2e::resize_window(*session, GetParam()));
  }
  std::string size_name() const { return fmt::format("{}x{}", GetParam().width, GetParam().height); }
};

TEST_P(ComposerSizesE2E, ThePlusMenuOpensAboveTheComposerBoxAsWideAsItAlsoWithAChosenExpert) {
  for (const bool expert : {false, true}) {
    SCOPED_TRACE(expert ? "with an expert chosen" : "without an expert");
    if (expert) {
      choose_expert("PPT设计师");
      if (HasFatalFailure()) return;
      // The editor takes a row of its own above the controls and the badge.
      const Json chosen = boxes({{"menu", nullptr}});
      ASSERT_TRUE(chosen.is_object() && chosen["badge"].is_object()) << chosen;
      EXPECT_GE(chosen["badge"]["top"].get<double>(), chosen["editor"]["bottom"].get<double>()) << chosen;
      EXPECT_GE(chosen["trigger"]["top"].get<double>(), chosen["editor"]["bottom"].get<double>()) << chosen;
      keep_picture("expert-chosen-" + size_name());
    }
    ASSERT_TRUE(e2e::press_to_open(*session, {"button", "添加文件或选择专家"}, "[role=menu]"));
    const Json open = boxes();
    ASSERT_TRUE(open.is_object() && open["menu"].is_object()) << open;
    const Json& box = open["box"];
    const Json& menu = open["menu"];
    // Against the controls' row in the expanded layout, else against the whole box.
    const double above = expert ? open["trigger"]["top"].get<double>() : box["top"].get<double>();
    EXPECT_TRUE(near(menu["left"], box["left"].get<double>())) << open;
    EXPECT_TRUE(near(menu["right"], box["right"].get<double>())) << open;
    EXPECT_TRUE(near(menu["bottom"], above - 8)) << open;
    keep_picture(std::string(expert ? "plus-menu-expanded-" : "plus-menu-") + size_name());
    ASSERT_TRUE(e2e::press_key(*session, e2e::kEscape));
    ASSERT_TRUE(boxes({{"menu", nullptr}}).is_object()) << "the menu stayed open";
  }
}

TEST_P(ComposerSizesE2E, ANarrowComposersPlaceholderKeepsToItsRow) {
  // The preview of an output, opened from its card, lies beside the conversation and narrows
  // the composer: the person had widened the panel as far as it goes in an earlier run.
  ASSERT_EQ(wait_for("localStorage.setItem('velquor.rightSidebarWidth', '640'); return true;"), true);
  restart_program();
  ASSERT_TRUE(wait_for_test_id("main-view"));
  wait_for_engine();
  ASSERT_TRUE(e2e::resize_window(*session, GetParam()));
  ASSERT_TRUE(type_prompt("[[artifact note.md]] 写一份note.md"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_TRUE(composer({{"send", true}}).is_object()) << "the turn did not end: " << now();
  ASSERT_TRUE(e2e::press(*session, {"button", "预览 note.md", "[role=log]"}));
  ASSERT_TRUE(composer({{"inView", {"预览 note.md"}}, {"placeholder", true}}).is_object()) << now();
  const Json shown = boxes();
  ASSERT_TRUE(shown.is_object() && shown["placeholder"].is_object()) << shown;
  const Json& placeholder = shown["placeholder"];
  const Json& editor = shown["editor"];
  keep_picture("narrow-placeholder-" + size_name());
  EXPECT_LE(placeholder["bottom"].get<double>(), editor["bottom"].get<double>() + 0.5) << shown;
  EXPECT_LE(placeholder["right"].get<double>(), editor["right"].get<double>() + 0.5) << shown;
  EXPECT_LE(placeholder["bottom"].get<double>() - placeholder["top"].get<double>(), 24.5) << shown;
}

INSTANTIATE_TEST_SUITE_P(BothSizes, ComposerSizesE2E, ::testing::ValuesIn(e2e::kWindowSizes), e2e::window_size_name);

}  // namespace
}  // namespace velquor::testing
