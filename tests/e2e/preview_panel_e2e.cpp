// The preview panel in the real window at both window sizes: a person drags the panel's edge
// beside an open table (beside the preview's tabs, its last row number and its header row) with
// the mouse; the panel takes the new width, keeps it for the next start and no text of the page
// is selected.
// Beside the panel at its widest and at its narrowest, the conversation's output cards each still
// show their file's name, above the "打开方式" menu when the row is too narrow for both.
// A preview opened in a small window with the task list open and the panel stored at its widest
// leaves the conversation its room: the composer is wide enough to use and takes typing.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <thread>

#include "support/build_paths.hpp"
#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"
#include "support/program.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;

const std::string kLongName = "2026年第四季度华东区销售数据汇总表";

class PreviewPanelE2E : public e2e::AppE2E, public ::testing::WithParamInterface<e2e::WindowSize> {
 protected:
  PreviewPanelE2E() : AppE2E("velquor-preview-panel") {}

  Json panel(const std::string& file) {
    return e2e::wait_for_script(*session, "preview_panel_state.js", Json::array({file}));
  }
  // The panel once its width has settled at `width` (it animates only when not dragged); the last
  // state seen otherwise.
  Json panel_at(const std::string& file, double width) {
    Json state;
    for (int i = 0; i < 40; ++i) {
      state = panel(file);
      if (state.is_object() && std::abs(state["width"].get<double>() - width) < 1.0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return state;
  }
  // The output cards with room to show something (at least 100 px wide): each shows its name in
  // full, or cut in its middle on a row of its own when even that row is too narrow for it; the
  // menu lies inside the card. Answers how many cards put the name on a row of its own.
  int check_cards(const std::string& picture) {
    // The cards settle after the panel: they measure themselves once their size has changed.
    Json cards = e2e::wait_for_script(*session, "preview_panel_cards.js", Json::array({9}));
    for (int i = 0; i < 20 && cards.is_array(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      Json again = e2e::wait_for_script(*session, "preview_panel_cards.js", Json::array({9}));
      if (again == cards) break;
      cards = std::move(again);
    }
    EXPECT_TRUE(cards.is_array()) << "the nine output cards are not all shown";
    screenshot(picture);
    int stacked = 0;
    for (const auto& card : cards.is_array() ? cards : Json::array()) {
      if (card["cardWidth"].get<int>() < 100) continue;
      SCOPED_TRACE(card.dump());
      const std::string name = card["name"];
      const std::string shown = card["shown"];
      EXPECT_TRUE(card["menuInCard"].get<bool>());
      if (card["stacked"].get<bool>()) {
        ++stacked;
        EXPECT_TRUE(shown == name || (shown.find("...") != std::string::npos && !shown.starts_with("...")));
      } else {
        EXPECT_EQ(shown, name) << "a name cut beside the menu";
      }
    }
    return stacked;
  }
  void screenshot(const std::string& what) {
    const fs::path folder = e2e::screenshot_dir() / "preview-panel";
    fs::create_directories(folder);
    EXPECT_TRUE(session->screenshot(folder / fmt::format("{}x{}-{}.png", GetParam().width, GetParam().height, what)));
  }
};

TEST_P(PreviewPanelE2E, TheEdgeDragsBesideATableAndNarrowCardsKeepTheirNames) {
  sign_in_through_the_page();
  close_expert_introduction();
  ASSERT_TRUE(wait_for_test_id("main-view"));
  wait_for_engine();
  ASSERT_TRUE(e2e::resize_window(*session, GetParam()));

  const std::string id = open_new_task_in(dir / "workspace");
  ASSERT_FALSE(id.empty());
  // The outputs: the preview fixtures and a table with a long name, which needs a row of its own.
  const fs::path outputs = dir / "outputs";
  fs::copy(fs::path(VELQUOR_SOURCE_DIR) / "tests/fixtures/previews", outputs);
  fs::copy_file(outputs / "sales.csv", outputs / (kLongName + ".csv"));
  const Json sent =
      call("morvanta_send_message",
           {{"sessionId", id},
            {"parts", Json::array({{{"type", "text"}, {"text", "[[artifacts " + outputs.string() + "]] 生成文件"}}})}});
  ASSERT_EQ(sent, (Json{{"ok", nullptr}}));
  ASSERT_NE(wait_for("return document.querySelector('button[aria-label=\"预览 summary.py\"]') ? true : null;", 60s),
            nullptr);

  // The task list takes no room from the panel in the small window: a person folds it there.
  if (GetParam().width < 1200) {
    ASSERT_TRUE(e2e::press(*session, {"button", "收起侧边栏"}));
  }
  // The panel leaves the conversation 360 px beside the task list (260 px while open, its 40-px
  // button while folded).
  const int widest_width = std::min(640, GetParam().width - (GetParam().width < 1200 ? 40 : 260) - 360);

  ASSERT_TRUE(e2e::press(*session, {"button", "预览 sales.csv", "[role=log]"}));
  const Json opened = panel_at("sales.csv", 250);
  ASSERT_TRUE(opened.is_object()) << "the table never showed beside the panel's edge";
  ASSERT_EQ(opened["width"], 250) << opened;

  // Beside the preview's tabs, down over the conversation: 50 px to the left widens the panel by 50 px.
  const int x0 = opened["x"];
  const int tabs = opened["tabsY"];
  ASSERT_TRUE(session->drag({x0, tabs}, {x0 - 50, tabs + 150}));
  const Json wide = panel_at("sales.csv", 300);
  ASSERT_TRUE(wide.is_object());
  EXPECT_EQ(wide["width"], 300) << "the drag beside the tabs did not resize the panel: " << wide;
  EXPECT_EQ(wide["stored"], "300") << wide;
  EXPECT_EQ(wide["selected"], "") << "the drag selected text";

  // Beside the last row number: 100 px more to the left.
  const int x = wide["x"];
  const int row = wide["rowY"];
  EXPECT_EQ(wide["onTopAtRow"], "handle") << wide;
  ASSERT_TRUE(session->drag({x, row}, {x - 100, row + 12}));
  const Json wider = panel_at("sales.csv", 400);
  ASSERT_TRUE(wider.is_object());
  EXPECT_EQ(wider["width"], 400) << "the drag beside the row numbers did not resize the panel: " << wider;
  EXPECT_EQ(wider["stored"], "400") << wider;
  EXPECT_EQ(wider["selected"], "") << "the drag selected text";

  // Beside the header row, far past the widest: the panel stops at 640 px, or where it leaves the
  // conversation its room.
  const int x2 = wider["x"];
  const int header = wider["headerY"];
  EXPECT_EQ(wider["onTopAtHeader"], "handle") << wider;
  ASSERT_TRUE(session->drag({x2, header}, {std::max(x2 - 500, 2), header + 40}));
  const Json widest = panel_at("sales.csv", widest_width);
  ASSERT_TRUE(widest.is_object());
  EXPECT_EQ(widest["width"], widest_width) << "the drag beside the header row did not resize the panel: " << widest;
  EXPECT_EQ(widest["stored"], std::to_string(widest_width)) << widest;
  EXPECT_EQ(widest["selected"], "") << "the drag selected text";
  screenshot("table");
  // The conversation's cards beside the widest panel.
  const int stacked_widest = check_cards("cards");

  // Dragged far to the right, the panel stops at 250 px.
  const int x3 = widest["x"];
  const int row3 = widest["rowY"];
  ASSERT_TRUE(session->drag({x3, row3}, {std::min(x3 + 500, GetParam().width - 2), row3}));
  const Json narrowest = panel_at("sales.csv", 250);
  ASSERT_TRUE(narrowest.is_object());
  EXPECT_EQ(narrowest["width"], 250) << narrowest;
  EXPECT_EQ(narrowest["stored"], "250") << narrowest;
  EXPECT_EQ(narrowest["selected"], "") << "the drag selected text";
  const int stacked_narrowest = check_cards("cards-wide");
  EXPECT_GT(stacked_widest + stacked_narrowest, 0) << "no card was too narrow for one line: the test shows nothing";
}

INSTANTIATE_TEST_SUITE_P(BothSizes, PreviewPanelE2E, ::testing::ValuesIn(e2e::kWindowSizes), e2e::window_size_name);

class PreviewRoomE2E : public e2e::AppE2E, public ::testing::WithParamInterface<e2e::WindowSize> {
 protected:
  PreviewRoomE2E() : AppE2E("velquor-preview-room") {}

  // The room beside the preview once the panel and the task list have settled; the last one
  // seen otherwise.
  Json room() {
    Json last;
    for (int i = 0; i < 40; ++i) {
      Json now = e2e::wait_for_script(*session, "preview_room.js", Json::array(), 5s);
      if (!now.is_null() && now == last) return now;
      last = std::move(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    return last;
  }
};

TEST_P(PreviewRoomE2E, APreviewOpenedInASmallWindowLeavesTheComposerItsRoom) {
  // The panel was dragged to its widest on an earlier day.
  ASSERT_EQ(wait_for("localStorage.setItem('velquor.rightSidebarWidth', '640'); return true;"), true);
  sign_in_stored();
  wait_for_engine();
  ASSERT_TRUE(e2e::resize_window(*session, GetParam()));
  const std::string id = open_new_task_in(dir / "workspace");
  ASSERT_FALSE(id.empty());
  const fs::path outputs = dir / "outputs";
  fs::create_directories(outputs);
  std::ofstream(outputs / "notes.md") << "# 季度总结\n";
  const Json sent =
      call("morvanta_send_message",
           {{"sessionId", id},
            {"parts", Json::array({{{"type", "text"}, {"text", "[[artifacts " + outputs.string() + "]] 生成文件"}}})}});
  ASSERT_EQ(sent, (Json{{"ok", nullptr}}));
  ASSERT_NE(wait_for("return document.querySelector('button[aria-label=\"预览 notes.md\"]') ? true : null;", 60s),
            nullptr);
  ASSERT_EQ(wait_for("const t = document.querySelector('[aria-label=\"任务侧边栏\"]');"
                     "return t && t.parentElement.getBoundingClientRect().width > 0 ? true : null;"),
            true)
      << "the task list is not open";

  ASSERT_TRUE(e2e::press(*session, {"button", "预览 notes.md", "[role=log]"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the panel and the task list slide
  const Json shown = room();
  ASSERT_TRUE(shown.is_object()) << "the preview did not open";
  const fs::path folder = e2e::screenshot_dir() / "preview-panel";
  fs::create_directories(folder);
  EXPECT_TRUE(session->screenshot(folder / fmt::format("{}x{}-room.png", GetParam().width, GetParam().height)));
  EXPECT_GE(shown["column"].get<int>(), 360) << shown;
  EXPECT_GE(shown["composer"].get<int>(), 300) << shown;
  EXPECT_GE(shown["sidebar"].get<int>(), 250) << shown;
  EXPECT_EQ(shown["stored"], "640") << "the stored width changed: " << shown;

  // The composer takes what a person types.
  ASSERT_TRUE(e2e::press(*session, {"main [contenteditable=true]"}));
  ASSERT_TRUE(session->keys("整理季度报表"));
  EXPECT_EQ(room()["typed"], "整理季度报表");
}

INSTANTIATE_TEST_SUITE_P(SmallWindows, PreviewRoomE2E,
                         ::testing::Values(e2e::WindowSize{900, 600}, e2e::WindowSize{760, 540}),
                         e2e::window_size_name);

}  // namespace
}  // namespace velquor::testing
