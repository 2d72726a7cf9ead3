#include "platform/webview/page_drawing.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velquor::platform::webview {
namespace {

TEST(PageDrawing, CompositesOnlyWhereAGraphicsProcessorDoesTheWorkUnlessThePersonChose) {
  struct Case {
    const char* what;
    DrawingFacts facts;
    bool without;
  };
  const Case cases[] = {
      {"a graphics processor", {true, std::nullopt, false}, false},
      {"no graphics processor", {false, std::nullopt, false}, true},
      {"software rendering asked for", {true, std::string("1"), false}, true},
      {"software rendering turned off", {true, std::string("0"), false}, false},
      {"software rendering set empty", {true, std::string(), false}, false},
      {"the person chose, no graphics processor", {false, std::nullopt, true}, false},
      {"the person chose, software rendering", {true, std::string("true"), true}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(draws_without_compositing(c.facts), c.without) << c.what;
}

}  // namespace
}  // namespace velquor::platform::webview
