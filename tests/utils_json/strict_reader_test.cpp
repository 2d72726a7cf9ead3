/*
 * Checks the strict JSON reader: what it refuses although a lenient parser would take it, the
 * wording and position of its errors, its nesting limit and the kinds it gives to numbers. Most
 * refused texts go through both parse_strict, which sorts members, and parse_strict_ordered, which
 * keeps their order, because both must apply the same rules. Errors come back as text in the
 * result, without the tag of the library underneath.
 */
#include "utils/json/strict_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velquor::json {
namespace {

// A refused text and a piece of its message. One test looks for the piece anywhere in the message,
// the NUL test right after "parse error at ".
struct Refused {
  const char* name;
  std::string text;
  std::string error_part;
};

// A depth of 2 gives "[[]]"; the innermost array is empty.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A depth of 2 gives {"a":{"a":1}}. The number in the middle adds no level, so the depth is the
// count of objects.
std::string nested_objects(std::size_t depth) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += "{\"a\":";
  s += "1";
  s += std::string(depth, '}');
  return s;
}

TEST(StrictReader, RefusesWhatLenientParsingAccepts) {
  const Refused cases[] = {
      {"repeated top-level key", R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {"repeated key in a nested object", R"({"x":{"k":1,"j":2,"k":3}})", "duplicate field `k`"},
      {"repeated key inside an array element", R"([{"a":1},{"b":1,"b":1}])", "duplicate field `b`"},
      {"repeated key written with an escape", R"({"é":1,"\u00e9":2})", "duplicate field `é`"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark"},
      {"text after the value", R"({"a":1} x)", "parse error"},
      {"a second value", "{} {}", "parse error"},
      {"empty text", "", "parse error"},
      {"invalid UTF-8 in a string", "\"\xC3\x28\"", "parse error"},
      {"lone surrogate escape", R"("\ud800")", "surrogate"},
      {"nesting one level too deep", nested_arrays(129), "recursion limit exceeded"},
      {"objects nested too deep", nested_objects(129), "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_strict(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
    // nlohmann puts a tag such as "[json.exception.parse_error.101]" before its messages; callers
    // should see only the text after it.
    EXPECT_EQ(parsed.error().find("[json.exception"), std::string::npos) << "library tag leaks: " << parsed.error();
    EXPECT_FALSE(parse_strict_ordered(c.text).has_value());
  }
}

TEST(StrictReader, AcceptsWhatIsValid) {
  // Exactly at the limit is still accepted, the counterpart of the refusal at 129.
  EXPECT_TRUE(parse_strict(nested_arrays(128)).has_value());
  EXPECT_TRUE(parse_strict(nested_objects(128)).has_value());
  EXPECT_TRUE(parse_strict(" \n{\"a\":[1,2]}\r\n\t ").has_value());
  // The same key in different objects is no repetition.
  auto v = parse_strict(R"({"a":{"id":1},"b":{"id":2}})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)["b"]["id"], 2);
  // Scalars are values too.
  EXPECT_TRUE(parse_strict("null").has_value());
  EXPECT_TRUE(parse_strict("\"x\"").has_value());
}

// The parser underneath stops at a NUL byte as if the text ended there.
TEST(StrictReader, RefusesANulByteWhereverItStands) {
  using namespace std::string_literals;
  const Refused cases[] = {
      {"after a number", "123\0"s, "line 1, column 4: syntax error - a NUL byte is not allowed"},
      {"before trailing text", "{}\0garbage"s, "line 1, column 3: syntax error - a NUL byte is not allowed"},
      {"before a closing bracket", "[1]\0]"s, "line 1, column 4: syntax error - a NUL byte is not allowed"},
      {"between two values", "1\0 2"s, "line 1, column 2: syntax error - a NUL byte is not allowed"},
      {"inside an array", "[\0]"s, "line 1, column 2: syntax error - a NUL byte is not allowed"},
      {"inside a string", "\"a\0\""s, "line 1, column 3: syntax error - a NUL byte is not allowed"},
      {"on a later line", "[1,\n2]\0"s, "line 2, column 3: syntax error - a NUL byte is not allowed"},
      // An error before the NUL byte is the one reported.
      {"after an invalid literal", "x\0"s, "line 1, column 1: syntax error while parsing value - invalid literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_strict(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_TRUE(parsed.error().starts_with("parse error at " + c.error_part)) << parsed.error();
    EXPECT_FALSE(parse_strict_ordered(c.text).has_value());
  }
  // An escaped NUL is an ordinary character of a string.
  auto escaped = parse_strict(R"({"a\u0000":"\u0000"})");
  ASSERT_TRUE(escaped.has_value());
  // The key has two characters, "a" and the NUL, so the escape was neither dropped nor taken for
  // the end of the key.
  EXPECT_EQ(escaped->begin().key(), "a"s + '\0');
}

TEST(StrictReader, DeepNestingFailsWithoutCrashing) {
  // At this depth, recursion without a limit could exhaust the stack. The error is compared as a
  // whole: it carries no position.
  auto parsed = parse_strict(nested_arrays(200000));
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error(), "recursion limit exceeded");
}

TEST(StrictReader, TheDepthLimitIsAnOption) {
  Options shallow;
  // "[[1]]" is two arrays deep and passes, since the number inside is not a level; a third array
  // is refused.
  shallow.max_depth = 2;
  EXPECT_TRUE(parse_strict("[[1]]", shallow).has_value());
  EXPECT_FALSE(parse_strict("[[[1]]]", shallow).has_value());
}

TEST(StrictReader, NumbersKeepTheirKind) {
  auto v = parse_strict(
      R"([0, 1, -1, -0, 1.0, 1e2, 1.5, 18446744073709551615, 18446744073709551616, -9223372036854775808])");
  ASSERT_TRUE(v.has_value());
  const auto& a = *v;
  // Whole numbers without a sign are held unsigned, negative ones signed, and a fraction or
  // exponent makes a float whatever the value. 18446744073709551615 is the largest unsigned value;
  // one more no longer fits an integer and becomes a float.
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_TRUE(a[1].is_number_unsigned());
  EXPECT_TRUE(a[2].is_number_integer() && !a[2].is_number_unsigned());
  EXPECT_TRUE(a[3].is_number_integer());
  EXPECT_TRUE(a[4].is_number_float());
  EXPECT_TRUE(a[5].is_number_float());
  EXPECT_TRUE(a[6].is_number_float());
  EXPECT_TRUE(a[7].is_number_unsigned());
  EXPECT_EQ(a[7].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE(a[8].is_number_float());
  EXPECT_EQ(a[9].get<std::int64_t>(), INT64_MIN);
}

TEST(StrictReader, OrderedFormKeepsTheTextsMemberOrder) {
  auto v = parse_strict_ordered(R"({"z":1,"a":{"y":2,"b":3}})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->dump(), R"({"z":1,"a":{"y":2,"b":3}})");
  auto sorted = parse_strict(R"({"z":1,"a":{"y":2,"b":3}})");
  ASSERT_TRUE(sorted.has_value());
  // The sorted form orders the members at each level, the inner object included.
  EXPECT_EQ(sorted->dump(), R"({"a":{"b":3,"y":2},"z":1})");
}

}  // namespace
}  // namespace velquor::json
