/*
 * Runs describe_invalid_utf8 over a table of byte strings and compares its whole result, so the
 * wording, the length and the index are all pinned together. Well-formed input must give no value,
 * which is different from an empty text.
 */
#include "platform/secrets/utf8_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velquor::platform::secrets {
namespace {

struct Case {
  const char* name;
  std::string bytes;
  // No value means the bytes must be accepted as valid.
  std::optional<std::string> description;
};

TEST(DescribeInvalidUtf8, NamesTheFirstBadSequenceByLengthAndIndex) {
  // The index counts bytes: in C3 A9 80 FF the valid character fills 0 and 1, so the fault is at
  // 2. The length covers the bytes that could still begin a character: E4 BB before "a" gives 2,
  // E0 80 gives 1. The split literal keeps "a" out of the hex escape.
  const std::vector<Case> cases = {
      {"empty", "", std::nullopt},
      {"ASCII and every sequence length", "a\xC3\xA9\xE4\xBB\xA4\xF0\x9F\x98\x80z", std::nullopt},
      {"edges of the ranges",
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", std::nullopt},
      {"continuation byte alone", "ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"byte that never occurs", "\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"overlong two-byte lead", "\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"overlong three-byte form", "x\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"surrogate", "\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"lead past F4", "\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"broken after two bytes",
       "\xE4\xBB"
       "a",
       "invalid utf-8 sequence of 2 bytes from index 0"},
      {"broken after three bytes", "ok\xF0\x9F\x98!", "invalid utf-8 sequence of 3 bytes from index 2"},
      {"cut at the end", "ok\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 2"},
      {"lead alone at the end", "\xC3", "incomplete utf-8 byte sequence from index 0"},
      {"first fault wins", "\xC3\xA9\x80\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"NUL is valid", std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_invalid_utf8(c.bytes), c.description) << c.name;
  }
}

}  // namespace
}  // namespace velquor::platform::secrets
