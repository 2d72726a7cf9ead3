// The task list's header in the real window: its sort button shows while the pointer is over
// the header and while its menu is open, and not otherwise. The person moves the pointer and
// presses what they see.
#include <gtest/gtest.h>

#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_window.hpp"

namespace velquor::testing {
namespace {

using namespace std::chrono_literals;

class SidebarHeaderE2E : public e2e::AppE2E {
 protected:
  SidebarHeaderE2E() : AppE2E("velquor-sidebar-header") {}

  // Whether the sort button shows, once it is as `want` says.
  bool sort_button_shows(bool want) {
    return e2e::wait_for_script(*session, "sidebar_sort_button.js", Json::array({want}), 5s) == want;
  }
};

TEST_F(SidebarHeaderE2E, TheSortButtonShowsWhileTheHeaderIsPointedAtOrItsMenuIsOpen) {
  sign_in_stored();
  ASSERT_TRUE(e2e::point_at(*session, {"button", "新建任务"}, 30s));
  EXPECT_TRUE(sort_button_shows(false)) << "shows with the pointer elsewhere";
  ASSERT_TRUE(e2e::point_at(*session, {"span", "任务列表"}));
  EXPECT_TRUE(sort_button_shows(true)) << "hidden with the pointer over the header";
  ASSERT_TRUE(e2e::point_at(*session, {"button", "新建任务"}));
  EXPECT_TRUE(sort_button_shows(false)) << "stays after the pointer left the header";

  ASSERT_TRUE(e2e::point_at(*session, {"span", "任务列表"}));
  ASSERT_TRUE(e2e::press_to_open(*session, {"button", "任务分组排序"}, "[role=menu]"));
  // The pointer leaves the header for the menu, then for the page beside it.
  ASSERT_TRUE(e2e::point_at(*session, {"[role=menuitemradio]", "按创建时间"}));
  EXPECT_TRUE(sort_button_shows(true)) << "hidden while its menu is open";
  ASSERT_TRUE(e2e::point_at(*session, {"button", "新建任务"}));
  EXPECT_TRUE(sort_button_shows(true)) << "hidden while its menu is open";
}

// The sort menu marks the sort in force, and the mark follows a new choice the next time the
// menu opens.
TEST_F(SidebarHeaderE2E, TheSortMenuMarksTheSortInForce) {
  sign_in_stored();
  const auto open_menu = [this] {
    ASSERT_TRUE(e2e::point_at(*session, {"span", "任务列表"}, 30s));
    ASSERT_TRUE(e2e::press_to_open(*session, {"button", "任务分组排序"}, "[role=menu]"));
  };
  const auto choices = [this] { return e2e::wait_for_script(*session, "sidebar_sort_marks.js", Json::array(), 10s); };
  const auto expect_marked = [](const Json& shown, const std::string& in_force) {
    ASSERT_TRUE(shown.is_array()) << shown;
    ASSERT_EQ(shown.size(), 2u) << shown;
    for (const auto& choice : shown) {
      const bool chosen = choice["text"] == in_force;
      EXPECT_EQ(choice["checked"], chosen) << shown;
      EXPECT_EQ(choice["marked"], chosen) << "the mark is not on " << in_force << ": " << shown;
    }
  };

  open_menu();
  expect_marked(choices(), "按更新时间");
  ASSERT_TRUE(e2e::press(*session, {"[role=menuitemradio]", "按创建时间"}));
  ASSERT_EQ(e2e::wait_for(*session, "return document.querySelector('[role=menu]') ? null : true;"), true);
  open_menu();
  expect_marked(choices(), "按创建时间");
}

}  // namespace
}  // namespace velquor::testing
