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

}  // namespace
}  // namespace velquor::testing
