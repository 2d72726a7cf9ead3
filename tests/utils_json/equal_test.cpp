/*
 * Checks json_equal, which compares values by content but keeps integers and floats apart, unlike
 * the library's own ==. Signed and unsigned integers of the same value are equal, and member order
 * does not matter while array order does.
 */
#include "utils/json/json.hpp"  // the umbrella header compiles on its own

#include <gtest/gtest.h>

#include "utils/json/strict_reader.hpp"

namespace velquor::json {
namespace {

struct EqualCase {
  const char* a;
  const char* b;
  bool equal;
};

TEST(JsonEqual, KeepsNumberKindsApart) {
  // -1 and 18446744073709551615 share one 64-bit pattern, so comparing them after a cast would
  // wrongly call them equal.
  const EqualCase cases[] = {
      {"1", "1", true},
      {"1", "1.0", false},
      {"1.0", "1.0", true},
      {"0", "-0", true},  // unsigned 0 and signed 0
      {"-0.0", "0.0", true},
      {"-1", "18446744073709551615", false},
      {"[1,2]", "[1,2]", true},
      {"[1,2]", "[2,1]", false},
      {"[1]", "[1.0]", false},
      {R"({"a":1,"b":[true]})", R"({"b":[true],"a":1})", true},
      {R"({"a":1})", R"({"a":1,"b":null})", false},
      {R"({"a":1})", R"({"b":1})", false},
      {"null", "false", false},
      {"\"1\"", "1", false},
      {R"({"x":{"y":[1,{"z":2.5}]}})", R"({"x":{"y":[1,{"z":2.5}]}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    // Each pair is compared in both directions, so a member found on one side only is noticed from
    // either side. The ordered form must agree too, even for the pair whose members are written in
    // a different order.
    EXPECT_EQ(json_equal(parse_strict(c.a).value(), parse_strict(c.b).value()), c.equal);
    EXPECT_EQ(json_equal(parse_strict(c.b).value(), parse_strict(c.a).value()), c.equal);
    EXPECT_EQ(json_equal(parse_strict_ordered(c.a).value(), parse_strict_ordered(c.b).value()), c.equal);
  }
}

TEST(JsonEqual, IntegersBuiltInCodeEqualParsedOnes) {
  EXPECT_TRUE(json_equal(nlohmann::json(5), parse_strict("5").value()));  // signed vs unsigned
  EXPECT_FALSE(json_equal(nlohmann::json(5), parse_strict("5.0").value()));
  EXPECT_FALSE(json_equal(nlohmann::json(-5), parse_strict("5").value()));
}

}  // namespace
}  // namespace velquor::json
