#include "plugins/deep_link/deep_link_plugin.hpp"

#include <gtest/gtest.h>

namespace velquor::plugins::deep_link {
namespace {

using Args = std::vector<std::string>;

TEST(DeepLinkPlugin, ASecondStartRaisesTheEventOnlyForOneLinkOfOurScheme) {
  struct Case {
    Args args;
    bool raised;
  };
  const std::vector<Case> cases = {
      {{"/usr/bin/velquor", "velquor://session/abc"}, true},
      {{"/usr/bin/velquor", "VELQUOR://session/abc"}, true},
      {{"/usr/bin/velquor", "velquor:anything"}, true},  // validity of the link is the handler's business
      {{"/usr/bin/velquor"}, false},
      {{"/usr/bin/velquor", "velquor://session/a", "velquor://session/b"}, false},
      {{"/usr/bin/velquor", "https://example.com/"}, false},
      {{"/usr/bin/velquor", "velquorx://session/a"}, false},
      {{"/usr/bin/velquor", "session/abc"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    DeepLinkPlugin plugin({"velquor"}, {"/usr/bin/velquor"});
    std::vector<std::vector<std::string>> seen;
    plugin.listen([&](const std::vector<std::string>& urls) { seen.push_back(urls); });
    plugin.handle_cli_arguments(c.args);
    ASSERT_EQ(seen.size(), c.raised ? 1u : 0u) << ::testing::PrintToString(c.args);
    if (c.raised) {
      EXPECT_EQ(seen[0], Args{c.args[1]});
    }
  }
}

TEST(DeepLinkPlugin, StartUpLinksIgnoreTheProgramsOwnSwitches) {
  EXPECT_EQ(DeepLinkPlugin({"velquor"}, {"velquor", "velquor://session/x"}).startup_urls(),
            Args{"velquor://session/x"});
  EXPECT_EQ(DeepLinkPlugin({"velquor"}, {"velquor", "--automation", "velquor://session/x"}).startup_urls(),
            Args{"velquor://session/x"});
  EXPECT_TRUE(DeepLinkPlugin({"velquor"}, {"velquor"}).startup_urls().empty());
  EXPECT_TRUE(DeepLinkPlugin({"velquor"}, {"velquor", "--automation"}).startup_urls().empty());
  EXPECT_TRUE(DeepLinkPlugin({"velquor"}, {"velquor", "x", "velquor://session/x"}).startup_urls().empty());
}

}  // namespace
}  // namespace velquor::plugins::deep_link
