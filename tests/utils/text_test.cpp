// The Unicode-aware text helpers: trimming and the shortening of a text for a log line.
#include "utils/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velquor::utils {
namespace {

TEST(TextTest, TruncateForLogAndTrimmedNonEmpty) {
  EXPECT_EQ(truncate_for_log(std::string(200, 'a')), std::string(180, 'a') + "\xE2\x80\xA6");
  std::string mixed = std::string(179, 'a') + "\xE4\xBD\xA0" + "tail";  // the 180th byte is inside the character
  EXPECT_EQ(truncate_for_log(mixed), std::string(179, 'a') + "\xE2\x80\xA6");
  EXPECT_EQ(truncate_for_log("  \xE3\x80\x80short\n"), "short");
  EXPECT_EQ(trimmed_non_empty(std::string(" a b ")), "a b");
  EXPECT_EQ(trimmed_non_empty(std::string(" \t\n")), std::nullopt);
  EXPECT_EQ(trimmed_non_empty(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace velquor::utils
