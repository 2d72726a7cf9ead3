#include "platform/webview/page_origin.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velquor::platform::webview {
namespace {

TEST(PageOrigin, DevelopmentBuildsStartOnTheLoopbackDevServerAndReleaseBuildsNever) {
  EXPECT_EQ(start_uri(true), "http://127.0.0.1:5173/");
  EXPECT_EQ(start_uri(false), "app://localhost/");
  EXPECT_TRUE(is_page_uri(start_uri(true), true));
  EXPECT_TRUE(is_page_uri(start_uri(false), false));
  EXPECT_TRUE(is_page_uri(start_uri(false), true));  // the embedded page stays ours
#ifndef VELQUOR_DEVELOPMENT
  // This (release) build starts on the embedded page.
  EXPECT_EQ(start_uri(), "app://localhost/");
#endif
}

TEST(PageOrigin, OnlyTheExactOriginsCount) {
  struct Case {
    std::string uri;
    bool release, development;
  };
  const Case cases[] = {
      {"app://localhost/", true, true},
      {"app://localhost/index.html?x#y", true, true},
      {"http://127.0.0.1:5173/src/main.tsx", false, true},
      {"http://localhost:5173/", false, false},  // a name, not the loopback address
      {"http://127.0.0.1:5174/", false, false},
      {"https://127.0.0.1:5173/", false, false},
      {"http://127.0.0.1/", false, false},
      {"http://u@127.0.0.1:5173/", false, false},
      {"app://localhost:1/", false, false},
      {"app://localhost.evil/", false, false},
      {"app://u@localhost/", false, false},
      {"https://example.invalid/", false, false},
      {"about:blank", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_page_uri(c.uri, false), c.release) << "release " << c.uri;
    EXPECT_EQ(is_page_uri(c.uri, true), c.development) << "development " << c.uri;
  }
}

TEST(PageOrigin, OnlyWebAddressesOfOthersGoToTheSystemBrowser) {
  const std::pair<std::string, bool> cases[] = {
      {"https://pay.example.test/help?x=1", true},
      {"http://pay.example.test/", true},
      {"HTTPS://pay.example.test/", true},
      {"https://user:secret@pay.example.test/", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<p>x</p>", false},
      {"app://localhost/index.html", false},
      {"http://127.0.0.1:5173/", false},  // the development page is the page too
      {"https:///no-host", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(opens_in_system_browser(uri), expected) << uri;
}

}  // namespace
}  // namespace velquor::platform::webview
