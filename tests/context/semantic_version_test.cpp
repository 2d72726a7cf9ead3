#include "context/semantic_version.hpp"

#include <gtest/gtest.h>

namespace velquor::context {
namespace {

TEST(SemanticVersion, ParsesValidVersions) {
  const auto v = parse_semantic_version("0.11.1");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 11u);
  EXPECT_EQ(v->patch, 1u);
  EXPECT_TRUE(v->pre_release.empty());
  EXPECT_TRUE(v->build.empty());

  const auto full = parse_semantic_version("1.2.3-rc.1.x-y+build.5-a");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(full->build, "build.5-a");
  EXPECT_EQ(full->to_string(), "1.2.3-rc.1.x-y+build.5-a");
  EXPECT_TRUE(parse_semantic_version("18446744073709551615.0.0"));
  EXPECT_TRUE(parse_semantic_version("1.0.0-0alpha"));  // alphanumeric: a leading zero is fine
}

TEST(SemanticVersion, RefusesInvalidText) {
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", " 1.2.3", "1.2.3 ", "1.2.3-", "1.2.3-a..b",
        "1.2.3-01", "1.2.3+", "1.2.3+a..b", "1.2.3-a_b", "1.-2.3", "18446744073709551616.0.0", "1.2.x"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << "'" << bad << "'";
  }
}

TEST(SemanticVersion, OrdersByPrecedence) {
  const char* ascending[] = {
      "0.9.0",       "0.10.0",        "0.11.0",         "0.11.1-alpha", "0.11.1-alpha.1", "0.11.1-alpha.beta",
      "0.11.1-beta", "0.11.1-beta.2", "0.11.1-beta.11", "0.11.1-rc.1",  "0.11.1",         "0.11.2",
      "0.12.0",      "1.0.0",         "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto a = parse_semantic_version(ascending[i]);
    const auto b = parse_semantic_version(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i];
    EXPECT_EQ(compare_precedence(*a, *b), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare_precedence(*b, *a), std::strong_ordering::greater) << ascending[i + 1];
  }
  EXPECT_EQ(compare_precedence(*parse_semantic_version("1.0.0+a"), *parse_semantic_version("1.0.0+b")),
            std::strong_ordering::equal);
  EXPECT_EQ(compare_precedence(*parse_semantic_version("1.0.0-rc.1+a"), *parse_semantic_version("1.0.0-rc.1")),
            std::strong_ordering::equal);
}

}  // namespace
}  // namespace velquor::context
