/*
 * Checks the exact bytes of the compact JSON writer, both when write_compact takes a whole value
 * and when a CompactWriter is driven call by call. Text is compared byte for byte, so a change in
 * escaping, float form or member order fails here. The strict reader supplies some of the inputs
 * and reads written text back, which makes part of the tests a round trip through both. Failures
 * are expected as error results carrying a fixed message.
 */
#include "utils/json/compact_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "utils/json/strict_reader.hpp"

namespace velquor::json {
namespace {

struct WriteCase {
  const char* name;
  nlohmann::json value;
  std::string bytes;
};

TEST(CompactWriter, ExactBytesOfValues) {
  // The control-character case passes a length of 3 because its first byte is NUL, which would
  // otherwise end the literal. Member order is by raw bytes: "B" (0x42) comes before "a" (0x61),
  // "a" before its extension "aa", and "é" last because its first byte is 0xC3.
  const WriteCase cases[] = {
      {"control characters with short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other control characters in lower-case hex", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"slash and DEL stay raw", "/\x7f", "\"/\x7f\""},
      {"non-ASCII as UTF-8", "é中😀", "\"é中😀\""},
      {"unsigned", 18446744073709551615ull, "18446744073709551615"},
      {"signed", -9223372036854775807ll - 1, "-9223372036854775808"},
      {"float with no fraction keeps one", 1.0, "1.0"},
      {"shortest float", 0.1, "0.1"},
      {"large float", 1e100, "1e+100"},
      {"small float", 3e-7, "3e-07"},
      {"negative zero", -0.0, "-0.0"},
      {"literals", nlohmann::json::array({true, false, nullptr}), "[true,false,null]"},
      {"empty containers", nlohmann::json::array({nlohmann::json::object(), nlohmann::json::array()}), "[{},[]]"},
      {"keys in ascending byte order", nlohmann::json::parse(R"({"b":1,"a":2,"B":3,"é":4,"aa":5})"),
       R"({"B":3,"a":2,"aa":5,"b":1,"é":4})"},
      {"nested", nlohmann::json::parse(R"({"x":[{"z":1,"y":[1.5,"s"]}]})"), R"({"x":[{"y":[1.5,"s"],"z":1}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto written = write_compact(c.value);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(*written, c.bytes);
  }
}

TEST(CompactWriter, OrderedValuesKeepTheirOrder) {
  auto v = parse_strict_ordered(R"({ "z" : 1, "a" : { "y" : [ 2 ], "b" : null } })");
  ASSERT_TRUE(v.has_value());
  // A plain nlohmann::json would sort these members and give "a" first; the ordered type must
  // reach the writer without a detour through it.
  EXPECT_EQ(write_compact(*v).value(), R"({"z":1,"a":{"y":[2],"b":null}})");
}

TEST(CompactWriter, RecordsInDeclaredOrder) {
  CompactWriter w;
  // The caller gives only keys, values and brackets; commas and colons come from the writer.
  // Members called for one by one stay in call order ("zeta" before "alpha"), while the plain
  // value passed under "any" comes out sorted.
  w.begin_object();
  w.key("zeta");
  w.u64(1);
  w.key("alpha");
  w.begin_array();
  w.string("a");
  w.null();
  w.begin_object();
  w.end_object();
  w.end_array();
  w.key("any");
  w.value(nlohmann::json::parse(R"({"b":1,"a":-2})"));
  w.key("flag");
  w.boolean(true);
  w.end_object();
  EXPECT_EQ(std::move(w).finish().value(), R"({"zeta":1,"alpha":["a",null,{}],"any":{"a":-2,"b":1},"flag":true})");
}

TEST(CompactWriter, RefusesWhatIsNotJson) {
  // The first entry has a lead byte followed by "(" instead of a continuation byte; the last ends
  // in the middle of a three-byte character.
  const std::string invalid[] = {"\xC3\x28", "\xED\xA0\x80" /* surrogate */, "\xC0\xAF" /* overlong */,
                                 "\xF4\x90\x80\x80" /* above U+10FFFF */, "abc\xE2\x82"};
  for (const auto& s : invalid) {
    auto written = write_compact(nlohmann::json(s));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "JSON string is not valid UTF-8");
  }
  CompactWriter w;
  // The call itself reports nothing here; the failure is kept and comes out of finish().
  w.f64(std::numeric_limits<double>::infinity());
  EXPECT_EQ(std::move(w).finish().error(), "cannot write a non-finite number as JSON");

  // The text stays defined after a failure (invalid bytes become U+FFFD).
  CompactWriter lossy;
  lossy.string("a\xFF");
  EXPECT_FALSE(lossy.ok());
  EXPECT_EQ(lossy.text(), "\"a\xEF\xBF\xBD\"");
}

TEST(CompactWriter, FloatsReadBackToTheSameValueAndKind) {
  // The samples include both ends of the double range: 5e-324 is the smallest positive value and
  // 1.7976931348623157e308 the largest finite one.
  const double samples[] = {0.1, 1.0 / 3.0, 2.5e-308, 1.7976931348623157e308, 123456789.125, -4.9e-324, 1e21, 5e-324};
  for (const double d : samples) {
    const auto text = write_compact(nlohmann::json(d)).value();
    auto back = parse_strict(text);
    ASSERT_TRUE(back.has_value()) << text;
    // A whole number such as 1e21 must keep a fraction or exponent in its text, or it would read
    // back as an integer.
    EXPECT_TRUE(back->is_number_float()) << text;
    EXPECT_EQ(back->get<double>(), d) << text;
  }
}

TEST(CompactWriter, ParsedTextWritesBackCompact) {
  const std::string text = " { \"b\" : [ 1 , -2 , 3.25 , \"\\u00e9\\/\" ] , \"a\" : null } ";
  auto v = parse_strict(text);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(write_compact(*v).value(), "{\"a\":null,\"b\":[1,-2,3.25,\"é/\"]}");
}

}  // namespace
}  // namespace velquor::json
