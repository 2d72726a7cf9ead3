/*
 * Feeds session links to the notification code and checks where each id ends up: held for the
 * page, sent as an event, or dropped. The page's ready call is the turning point. Before it, an
 * accepted link is kept in the navigation state; the call hands the kept id over and clears it;
 * after it, links become events at once. Links arrive either singly, with the return value telling
 * whether they were accepted, or as a batch that also shows the window.
 */
#include "notification/navigation.hpp"

#include <gtest/gtest.h>

#include "support/fake_app.hpp"
#include "support/log_capture.hpp"
#include "support/page_call.hpp"
#include "support/temp_dir.hpp"

namespace velquor::notification {
namespace {

using testing::FakeApp;

class Navigation : public ::testing::Test {
 protected:
  testing::TempDir root_{"velquor-nav"};
  FakeApp app_{testing::make_states(root_.path())};
  testing::LogCapture log_;

  // Not a plain query: it marks the page as ready and takes the pending id, so a second call gives
  // null.
  Json ready() {
    auto answer = testing::page_call(app_, "notification_navigation_ready");
    EXPECT_TRUE(answer.ok) << answer.error;
    return answer.value;
  }
};

TEST_F(Navigation, LinksWaitForThePageAndTheLastOneWins) {
  EXPECT_TRUE(handle_notification_deep_link(app_, app_.states().navigation, "velquor://session/first"));
  // Only one id is held, so this replaces the first; %2F comes out decoded as a slash.
  EXPECT_TRUE(handle_notification_deep_link(app_, app_.states().navigation, "velquor://session/se%2Fcond"));
  EXPECT_TRUE(app_.events().empty());
  EXPECT_EQ(ready(), "se/cond");
  EXPECT_TRUE(ready().is_null());
  // The held id was the answer to the ready call, so it must not arrive a second time as an event.
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(Navigation, OnceReadyEachLinkIsOneEvent) {
  EXPECT_TRUE(ready().is_null());
  EXPECT_TRUE(handle_notification_deep_link(app_, app_.states().navigation, "velquor://session/%E4%B8%AD"));
  ASSERT_EQ(app_.events().size(), 1u);
  EXPECT_EQ(app_.events()[0].first, "notification-clicked");
  EXPECT_EQ(app_.events()[0].second, Json("\u4e2d"));
  EXPECT_TRUE(ready().is_null());  // nothing was kept
}

TEST_F(Navigation, RefusedLinksAreLoggedAndChangeNothing) {
  EXPECT_FALSE(handle_notification_deep_link(app_, app_.states().navigation, "velquor://session/"));
  EXPECT_FALSE(handle_notification_deep_link(app_, app_.states().navigation, "velquor://session/a?b"));
  EXPECT_EQ(log_.count("[WARN][velquor::notification] [notification] ignored invalid deep link"), 2u);
  EXPECT_TRUE(ready().is_null());
  EXPECT_EQ(app_.shown, 0);
}

TEST_F(Navigation, MissingStateLosesTheLink) {
  // With the state gone even a valid link is refused, with a log line of its own.
  app_.states().navigation.reset();
  EXPECT_FALSE(handle_notification_deep_link(app_, app_.states().navigation, "velquor://session/x"));
  EXPECT_EQ(log_.count("[notification] navigation state is unavailable"), 1u);
}

TEST_F(Navigation, UrlEventsShowTheWindowPerAcceptedLinkAndDropMalformedPayloads) {
  EXPECT_TRUE(ready().is_null());
  // The middle address has the wrong host. It is refused alone, and its neighbours go through in
  // order: two events, two window shows, one warning.
  on_deep_link_urls(app_, app_.states().navigation,
                    {"velquor://session/a", "velquor://other/b", "velquor://session/c"});
  ASSERT_EQ(app_.events().size(), 2u);
  EXPECT_EQ(app_.events()[0].second, "a");
  EXPECT_EQ(app_.events()[1].second, "c");
  EXPECT_EQ(app_.shown, 2);
  EXPECT_EQ(log_.count("ignored invalid deep link"), 1u);

  // One element that is not an absolute URL drops the whole event, silently.
  on_deep_link_urls(app_, app_.states().navigation, {"velquor://session/d", "not a url"});
  // The valid link in front is not delivered either, so the whole list is checked before the first
  // link is acted on.
  on_deep_link_urls(app_, app_.states().navigation, {"velquor://session/e", "relative/path"});
  EXPECT_EQ(app_.events().size(), 2u);
  EXPECT_EQ(app_.shown, 2);
  EXPECT_EQ(log_.count("ignored invalid deep link"), 1u);
}

}  // namespace
}  // namespace velquor::notification
