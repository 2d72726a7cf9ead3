// The UTF-8 check of engine lines and rollout text: where the first fault is and how long
// it is, wherever it falls among the plain ASCII around it.
#include <gtest/gtest.h>

#include <string>

#include "utils/utf8.hpp"

namespace velquor::utils::utf8 {
namespace {

TEST(Utf8Test, TheFirstFaultIsFoundWhereverItFallsInTheText) {
  struct Case {
    std::string name;
    std::string bad;  // put after `at` ASCII bytes and before more ASCII; empty: none
    bool valid;
    std::size_t error_len;
  };
  const Case cases[] = {
      {"nothing but ASCII", "", true, 0},
      {"two-, three- and four-byte characters", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true, 0},
      {"a stray continuation byte", "\x80", false, 1},
      {"an overlong encoding", "\xC0\xAF", false, 1},
      {"a lead byte without its continuation",
       "\xE4\xB8"
       "a",
       false, 2},
      {"an encoded surrogate", "\xED\xA0\x80", false, 1},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, 1},
      {"a byte that never starts a character", "\xFF", false, 1},
  };
  for (const auto& c : cases) {
    // Before, at and after the end of each eight-byte stretch the check may skip at once.
    for (std::size_t at : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 23u}) {
      SCOPED_TRACE(c.name + " after " + std::to_string(at) + " bytes");
      const std::string text = std::string(at, 'a') + c.bad + std::string(13, 'z');
      const Check check = validate(text);
      EXPECT_EQ(check.valid, c.valid);
      EXPECT_EQ(check.valid_up_to, c.valid ? text.size() : at);
      EXPECT_EQ(check.error_len, c.error_len);
    }
  }
}

TEST(Utf8Test, ACharacterCutAtTheEndIsIncompleteNotInvalid) {
  for (std::size_t at : {0u, 5u, 8u, 17u}) {
    SCOPED_TRACE(at);
    const std::string text = std::string(at, 'a') + "\xE4\xB8";
    const Check check = validate(text);
    EXPECT_FALSE(check.valid);
    EXPECT_EQ(check.valid_up_to, at);
    EXPECT_EQ(check.error_len, 0u);
    EXPECT_EQ(describe(check), "incomplete utf-8 byte sequence from index " + std::to_string(at));
  }
  EXPECT_EQ(lossy("ok\xFFok\xE4\xB8"), "ok\xEF\xBF\xBDok\xEF\xBF\xBD");
}

}  // namespace
}  // namespace velquor::utils::utf8
