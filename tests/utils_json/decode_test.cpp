/*
 * Checks how typed values are taken out of parsed JSON: bare numbers with get_*, object members
 * with required_* and optional_*, and the object check itself. Each getter returns either the
 * value or an error text, and the tests compare those texts in full, since the wording tells a
 * wrong type from a value out of range and names the field. Inputs mostly come from the strict
 * reader, whose number kinds the getters depend on.
 */
#include "utils/json/decode.hpp"

#include <gtest/gtest.h>

#include "utils/json/strict_reader.hpp"

namespace velquor::json {
namespace {

// A text that does not parse is recorded as a failure but does not stop the test; the caller then
// goes on with a JSON null.
nlohmann::json parse(const char* text) {
  auto v = parse_strict(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(nullptr);
}

// One JSON text and what each of the three getters makes of it, written as outcome() renders it.
struct NumberCase {
  const char* text;
  const char* u64;  // expected value or error text
  const char* u32;
  const char* i64;
};

// Turns a result into one string, the number or the error, so that a table row can hold either in
// the same column.
template <typename T>
std::string outcome(const Result<T>& r) {
  if (r) return std::to_string(*r);
  return r.error();
}

TEST(Decode, NumberKindsAndRanges) {
  // A wrong kind is an "invalid type", a whole number that does not fit is an "invalid value".
  // 4294967296 is 2^32, one more than u32 holds, and 18446744073709551615 is 2^64-1, which fits
  // u64 but not i64. Floats are refused even without a fraction, and the message shows the value
  // rather than the source text: 1e2 appears as 100.0.
  const NumberCase cases[] = {
      {"5", "5", "5", "5"},
      {"0", "0", "0", "0"},
      {"1.5", "invalid type: floating point `1.5`, expected u64", "invalid type: floating point `1.5`, expected u32",
       "invalid type: floating point `1.5`, expected i64"},
      {"1.0", "invalid type: floating point `1.0`, expected u64", "invalid type: floating point `1.0`, expected u32",
       "invalid type: floating point `1.0`, expected i64"},
      {"1e2", "invalid type: floating point `100.0`, expected u64",
       "invalid type: floating point `100.0`, expected u32", "invalid type: floating point `100.0`, expected i64"},
      {"-1", "invalid value: integer `-1`, expected u64", "invalid value: integer `-1`, expected u32", "-1"},
      {"4294967295", "4294967295", "4294967295", "4294967295"},
      {"4294967296", "4294967296", "invalid value: integer `4294967296`, expected u32", "4294967296"},
      {"18446744073709551615", "18446744073709551615", "invalid value: integer `18446744073709551615`, expected u32",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"\"5\"", "invalid type: string \"5\", expected u64", "invalid type: string \"5\", expected u32",
       "invalid type: string \"5\", expected i64"},
      {"null", "invalid type: null, expected u64", "invalid type: null, expected u32",
       "invalid type: null, expected i64"},
      {"true", "invalid type: boolean `true`, expected u64", "invalid type: boolean `true`, expected u32",
       "invalid type: boolean `true`, expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = parse(c.text);
    EXPECT_EQ(outcome(get_u64(v)), c.u64);
    EXPECT_EQ(outcome(get_u32(v)), c.u32);
    EXPECT_EQ(outcome(get_i64(v)), c.i64);
  }
}

TEST(Decode, IntegersBuiltInCodeReadLikeParsedOnes) {
  // nlohmann stores a C++ int as a signed integer, while its parser stores 7 as unsigned, so the
  // getter has to accept both forms.
  EXPECT_EQ(get_u64(nlohmann::json(7)).value(), 7u);  // held signed
  EXPECT_FALSE(get_u64(nlohmann::json(-7)).has_value());
}

TEST(Decode, RequiredAndOptionalMembers) {
  const auto o = parse(R"({"s":"x","n":null,"list":["a","b"],"bad":[1],"u":3,"b":false})");
  EXPECT_EQ(required_string(o, "s").value(), "x");
  EXPECT_EQ(required_string(o, "absent").error(), "missing field `absent`");
  // For a required member, null is a value of the wrong type and not the same as a missing one;
  // the two messages differ.
  EXPECT_EQ(required_string(o, "n").error(), "invalid type: null, expected a string at field `n`");
  EXPECT_EQ(required_string(o, "u").error(), "invalid type: integer `3`, expected a string at field `u`");
  EXPECT_EQ(required_string_list(o, "list").value(), (std::vector<std::string>{"a", "b"}));
  // The message describes the offending element, 1, but names the field that holds the list.
  EXPECT_EQ(required_string_list(o, "bad").error(), "invalid type: integer `1`, expected a string at field `bad`");
  EXPECT_EQ(required_bool(o, "b").value(), false);
  EXPECT_EQ(required_u64(o, "u").value(), 3u);

  EXPECT_EQ(optional_string(o, "absent").value(), std::nullopt);
  // An optional member may be absent or null, and both give an empty optional inside a successful
  // result. A value of another type is still an error, as the number under "u" shows below.
  EXPECT_EQ(optional_string(o, "n").value(), std::nullopt);
  EXPECT_EQ(optional_string(o, "s").value(), "x");
  EXPECT_FALSE(optional_string(o, "u").has_value());
  EXPECT_EQ(optional_u64(o, "u").value(), 3u);
  EXPECT_FALSE(optional_bool(o, "s").has_value());

  // "present, null allowed" for members that hold any value.
  ASSERT_TRUE(required_member(o, "n").has_value());
  // The result holds a pointer to the member, hence the two steps: the first unwraps the result,
  // the second reaches the JSON value.
  EXPECT_TRUE((*required_member(o, "n"))->is_null());
  EXPECT_EQ(required_member(o, "absent").error(), "missing field `absent`");
  // The plain lookup has no error text; absence is a null pointer.
  EXPECT_EQ(member(o, "absent"), nullptr);
}

TEST(Decode, RecordKindAndLongStringsInMessages) {
  // The caller's description goes into the message as it stands, and an array is called a
  // sequence.
  EXPECT_EQ(expect_object(parse("[1]"), "struct Expert").error(), "invalid type: sequence, expected struct Expert");
  EXPECT_TRUE(expect_object(parse("{}"), "struct Expert").has_value());
  const std::string long_text(200, 'x');
  const auto message = get_u64(nlohmann::json(long_text)).error();
  // A 200-character string alone would exceed this bound, so the quoted value must have been cut
  // and marked with dots before its closing quote.
  EXPECT_LT(message.size(), 120u);
  EXPECT_NE(message.find("...\""), std::string::npos);
}

TEST(Decode, OrderedValuesDecodeTheSame) {
  auto o = parse_strict_ordered(R"({"u":1.5,"s":"x"})");
  ASSERT_TRUE(o.has_value());
  // The ordered JSON type is a different C++ type, so this also makes sure that the getters accept
  // it and word their errors alike.
  EXPECT_EQ(required_u64(*o, "u").error(), "invalid type: floating point `1.5`, expected u64 at field `u`");
  EXPECT_EQ(required_string(*o, "s").value(), "x");
}

}  // namespace
}  // namespace velquor::json
