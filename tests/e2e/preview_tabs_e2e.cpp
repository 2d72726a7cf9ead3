// Preview tabs in the real window at both window sizes: a task's eight output files open as
// tabs that overflow the strip of a sidebar at its usual width; a person presses each tab
// (WebDriver's element click, which fails on what is covered or out of reach), turning the
// wheel over the strip first where the tab lies beyond its edge, and each lies in view once
// active, beside at least one other whole tab. Every name keeps a readable width, a
// tab cut at the strip's edge shows its start (icon and name), never its close button alone,
// and a thin scroll bar below the tabs shows that the strip scrolls. Dragged 150 px wider, the
// panel shows three whole tabs and part of the name of the next. While the tabs overflow, the list
// of every tab opens any of them in one press.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/build_paths.hpp"
#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"
#include "support/program.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStrip = "[role=tablist][aria-label=\"预览\"]";

class PreviewTabsE2E : public e2e::AppE2E, public ::testing::WithParamInterface<e2e::WindowSize> {
 protected:
  PreviewTabsE2E() : AppE2E("velquor-preview-tabs") {}

  // The strip once it holds `least` tabs and the tab `selected` (when given) is the active one.
  Json tabs(std::size_t least, const std::string& selected = {}) {
    return e2e::wait_for_script(*session, "preview_tabs_state.js", Json::array({least, selected}));
  }
  // A tab beyond the strip's edge: the person turns the wheel over the strip, a notch at a
  // time, until the tab shows whole.
  void bring_into_view(const std::string& name) {
    for (int notch = 0; notch < 30; ++notch) {
      const Json state = tabs(8);
      ASSERT_TRUE(state.is_object());
      for (const auto& tab : state["tabs"]) {
        if (tab["name"] != name) continue;
        if (tab["inView"].get<bool>()) return;
        ASSERT_TRUE(e2e::turn_wheel(*session, kStrip, tab["after"].get<bool>() ? e2e::kWheelDown : e2e::kWheelUp, 1));
      }
    }
    FAIL() << "the wheel never brought " << name << " into view";
  }
};

TEST_P(PreviewTabsE2E, OverflowingTabsStayReachableReadableAndInView) {
  sign_in_through_the_page();
  close_expert_introduction();
  ASSERT_TRUE(wait_for_test_id("main-view"));
  wait_for_engine();
  ASSERT_TRUE(e2e::resize_window(*session, GetParam()));

  const std::string id = open_new_task_in(dir / "workspace");
  ASSERT_FALSE(id.empty());
  const std::string fixtures = (fs::path(VELQUOR_SOURCE_DIR) / "tests/fixtures/previews").string();
  const Json sent =
      call("morvanta_send_message",
           {{"sessionId", id},
            {"parts", Json::array({{{"type", "text"}, {"text", "[[artifacts " + fixtures + "]] 生成文件"}}})}});
  ASSERT_EQ(sent, (Json{{"ok", nullptr}}));

  ASSERT_NE(wait_for("return document.querySelector('button[aria-label=\"预览 summary.py\"]') ? true : null;", 60s),
            nullptr);
  // The person opens every output from its card.
  for (const char* file : {"hostile.html", "letter.docx", "notes.md", "report.pdf", "sales.csv", "slides.pptx",
                           "stock.xlsx", "summary.py"})
    ASSERT_TRUE(e2e::press(*session, {"button", std::string("预览 ") + file, "[role=log]"})) << file;
  const Json opened = tabs(8);
  ASSERT_TRUE(opened.is_object()) << "the eight outputs never all had tabs";
  const fs::path shots = e2e::screenshot_dir() / "preview-tabs";
  fs::create_directories(shots);
  EXPECT_TRUE(session->screenshot(shots / fmt::format("{}x{}.png", GetParam().width, GetParam().height)));
  EXPECT_TRUE(opened["overflowing"].get<bool>()) << "eight tabs fit the strip; the test shows nothing: " << opened;

  for (const auto& first : opened["tabs"]) {
    const std::string name = first["name"];
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(bring_into_view(name));
    ASSERT_TRUE(e2e::press(*session, {"[role=tab]", name, kStrip}));
    const Json state = tabs(8, name);
    ASSERT_TRUE(state.is_object()) << "the pressed tab never became active";
    EXPECT_GT(state["scrollbar"], 0) << "nothing shows that the strip scrolls: " << state;
    EXPECT_LE(state["scrollbar"], 4) << "the scroll bar is not thin: " << state;
    int whole = 0;
    for (const auto& tab : state["tabs"]) {
      EXPECT_GE(tab["nameWidth"].get<double>(), 55.5) << "a name too narrow to read: " << tab;
      whole += tab["inView"].get<bool>() ? 1 : 0;
      if (tab["inPart"].get<bool>()) {
        EXPECT_TRUE(tab["startInView"].get<bool>()) << "a tab cut down to its end (its close button): " << state;
      }
      if (tab["name"] == name) {
        EXPECT_TRUE(tab["selected"].get<bool>()) << "the pressed tab is not active: " << state;
        EXPECT_TRUE(tab["inView"].get<bool>()) << "the active tab is out of view: " << state;
      }
    }
    EXPECT_GE(whole, 2) << "fewer than two whole tabs show: " << state;
    if (name == "report.pdf") {
      EXPECT_TRUE(session->screenshot(shots / fmt::format("{}x{}-report.png", GetParam().width, GetParam().height)));
    }
  }

  // The list of every tab, beside the strip, opens the first tab (far beyond the strip's edge now
  // that the last is shown) in one press, and closes.
  const std::string first = opened["tabs"][0]["name"];
  ASSERT_TRUE(e2e::press_to_open(*session, {"button", "全部标签页", "aside[aria-label=\"右侧边栏\"]"}));
  // The list names each file whole; the strip cuts the names.
  ASSERT_TRUE(e2e::press(*session, {"[role=menuitemradio]", "hostile.html", "[role=menu]"}));
  const Json listed = tabs(8, first);
  ASSERT_TRUE(listed.is_object()) << "the tab chosen from the list never became active";
  for (const auto& tab : listed["tabs"])
    if (tab["name"] == first) EXPECT_TRUE(tab["inView"].get<bool>()) << "the chosen tab is out of view: " << listed;
  EXPECT_TRUE(wait_for("return document.querySelector('[role=menu]') ? null : true;").is_boolean())
      << "the list stayed open";

  // The person widens the panel by its edge (folding the task list first in the small window,
  // which leaves the panel no room to widen) and presses the second tab.
  if (GetParam().width < 1200) {
    ASSERT_TRUE(e2e::press(*session, {"button", "收起侧边栏"}));
  }
  const Json edge = wait_for(
      "const panel = document.querySelector('aside[aria-label=\"右侧边栏\"]');"
      "return panel && panel.getBoundingClientRect().width === 250 ?"
      " Math.round(panel.getBoundingClientRect().left) : null;");
  ASSERT_TRUE(edge.is_number()) << "the panel did not settle at its usual width";
  const int x = edge.get<int>() + 2;
  ASSERT_TRUE(session->drag({x, 300}, {x - 150, 300}));
  const std::string second = opened["tabs"][1]["name"];
  ASSERT_NO_FATAL_FAILURE(bring_into_view(second));
  ASSERT_TRUE(e2e::press(*session, {"[role=tab]", second, kStrip}));
  const Json wide = tabs(8, second);
  ASSERT_TRUE(wide.is_object());
  EXPECT_TRUE(session->screenshot(shots / fmt::format("{}x{}-wide.png", GetParam().width, GetParam().height)));
  int whole = 0;
  int cut = 0;
  for (const auto& tab : wide["tabs"]) {
    whole += tab["inView"].get<bool>() ? 1 : 0;
    if (!tab["inPart"].get<bool>()) continue;
    ++cut;
    EXPECT_TRUE(tab["startInView"].get<bool>()) << "a tab cut down to its end: " << wide;
    EXPECT_GE(tab["nameShown"].get<double>(), 20) << "the cut tab shows too little of its name: " << wide;
  }
  EXPECT_EQ(whole, 3) << wide;
  EXPECT_EQ(cut, 1) << wide;
  // The width is kept for the next start: the person drags the edge back.
  ASSERT_TRUE(session->drag({x - 150, 300}, {x, 300}));
}

INSTANTIATE_TEST_SUITE_P(BothSizes, PreviewTabsE2E, ::testing::ValuesIn(e2e::kWindowSizes), e2e::window_size_name);

}  // namespace
}  // namespace velquor::testing
