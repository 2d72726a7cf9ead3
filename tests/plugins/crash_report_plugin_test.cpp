// The page's error reports and breadcrumbs as the crash-report plugin takes them.
#include <gtest/gtest.h>

#include "plugins/crash_report/crash_report_plugin.hpp"

namespace velquor::plugins::crash_report {
namespace {

TEST(CrashReportPlugin, PageEventsKeepOnlyTheirKnownMembersWithinLimits) {
  const auto event = page_event(
      Json{{"level", "error"},
           {"message", "TypeError: x"},
           {"exception", {{"type", "TypeError"}, {"value", "x"}, {"stack", std::string(40000, 's')}, {"more", 1}}},
           {"url", "app://localhost/index.html"},
           {"release", "forged@9"},
           {"extra", {{"event.process", "forged"}}}});
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ((*event)["message"], "TypeError: x");
  EXPECT_EQ((*event)["exception"]["type"], "TypeError");
  EXPECT_EQ((*event)["exception"]["stack"].get<std::string>().size(), 32u * 1024u);
  EXPECT_FALSE((*event)["exception"].contains("more"));
  // The client's own members are never the page's to set.
  EXPECT_FALSE(event->contains("release"));
  EXPECT_FALSE(event->contains("extra"));

  // A cut never splits a character.
  std::string long_message;
  while (long_message.size() < 9000) long_message += "错";
  const auto cut = page_event(Json{{"message", long_message}});
  ASSERT_TRUE(cut);
  const auto text = (*cut)["message"].get<std::string>();
  EXPECT_LE(text.size(), 8u * 1024u);
  EXPECT_EQ(text.size() % 3, 0u);

  struct Bad {
    const char* what;
    Json value;
  };
  const Bad bad[] = {
      {"not an object", Json::array()},
      {"neither message nor exception", Json{{"url", "x"}}},
      {"a message that is no text", Json{{"message", 5}}},
      {"an unknown level", Json{{"message", "m"}, {"level", "loud"}}},
      {"an exception that is no object", Json{{"exception", "boom"}}},
      {"a stack that is no text", Json{{"exception", {{"stack", Json::array()}}}}},
  };
  for (const auto& b : bad) EXPECT_FALSE(page_event(b.value)) << b.what;
}

TEST(CrashReportPlugin, BreadcrumbsNeedAMessageAndGetATime) {
  const auto crumb = page_breadcrumb(Json{{"message", "app://localhost/#/s/1"}, {"category", "navigation"}, {"x", 1}});
  ASSERT_TRUE(crumb) << crumb.error();
  EXPECT_EQ((*crumb)["category"], "navigation");
  EXPECT_TRUE((*crumb)["timestamp"].is_number());
  EXPECT_FALSE(crumb->contains("x"));
  EXPECT_FALSE(page_breadcrumb(Json{{"category", "navigation"}}));
  EXPECT_FALSE(page_breadcrumb(Json{{"message", 1}}));
  EXPECT_FALSE(page_breadcrumb(Json("text")));
}

}  // namespace
}  // namespace velquor::plugins::crash_report
