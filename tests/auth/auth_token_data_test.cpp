/*
 * Pins the JSON form of the auth token record in both directions. Records go through
 * write_auth_token_data, are compared with the exact text, and come back through
 * read_auth_token_data to equal the original. The reader is then tried on its own with accepted,
 * refused and malformed texts. Running through all of it is the rule that an error may name a
 * field or a place but must not repeat the token values, since these are secrets.
 */
#include "commands/auth/auth_token_data.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace velquor::commands::auth {
namespace {

// Holds the three required members and leaves the optional ones unset, so a test adds just the
// member it is about.
AuthTokenData base() {
  AuthTokenData d;
  d.access_token = "acc";
  d.refresh_token = "ref";
  d.expires_at = 1700000000;
  return d;
}

// The names are spelled out instead of being taken from the constants, so a changed constant fails
// here. Tokens already stored under the old name would no longer be found.
TEST(AuthTokenNames, AreTheStoredOnes) {
  EXPECT_EQ(secret_service_name(), "cn.velquor.secret");
  EXPECT_EQ(kAuthTokenKey, "auth.token");
  EXPECT_EQ(kLegacyAccessTokenKey, "auth.access_token");
}

// ---- writer ---------------------------------------------------------------------------

struct WriteCase {
  const char* name;
  AuthTokenData data;
  std::string expected;
};

TEST(WriteAuthTokenData, IsCompactInDeclaredOrderWithOptionalsOnlyWhenPresent) {
  AuthTokenData all = base();
  all.credit_upgrade_confirmed = true;
  // An optional false differs from one that is not set: it must appear in the text as false. The
  // empty key below makes the same point for a string.
  all.expert_feature_confirmed = false;
  all.sdk_access_key = "sk-1";

  AuthTokenData key_only = base();
  key_only.sdk_access_key = "";

  AuthTokenData second_flag_only = base();
  second_flag_only.expert_feature_confirmed = true;

  AuthTokenData escaped;
  // The quote, the backslash and control characters below 0x20 have to be escaped in JSON. The
  // slash and 0x7f do not, and are expected to come out as they are.
  escaped.access_token = "a\"b\\c/d\n\t\x01\x7f";
  escaped.refresh_token = "é令牌";
  // The smallest value has no positive counterpart in 64 bits, so code that formats the sign and
  // the magnitude separately can go wrong on it.
  escaped.expires_at = std::numeric_limits<std::int64_t>::min();

  AuthTokenData largest = base();
  largest.expires_at = std::numeric_limits<std::int64_t>::max();

  const std::vector<WriteCase> cases = {
      {"required only", base(), R"({"access_token":"acc","refresh_token":"ref","expires_at":1700000000})"},
      {"all members", all,
       R"({"access_token":"acc","refresh_token":"ref","expires_at":1700000000,)"
       R"("credit_upgrade_confirmed":true,"expert_feature_confirmed":false,"sdk_access_key":"sk-1"})"},
      {"empty key is still written", key_only,
       R"({"access_token":"acc","refresh_token":"ref","expires_at":1700000000,"sdk_access_key":""})"},
      {"a later optional without the earlier ones", second_flag_only,
       R"({"access_token":"acc","refresh_token":"ref","expires_at":1700000000,"expert_feature_confirmed":true})"},
      {"escapes, non-ASCII kept, negative expiry", escaped,
       "{\"access_token\":\"a\\\"b\\\\c/d\\n\\t\\u0001\x7f\",\"refresh_token\":\"é令牌\","
       "\"expires_at\":-9223372036854775808}"},
      {"largest expiry", largest, R"({"access_token":"acc","refresh_token":"ref","expires_at":9223372036854775807})"},
  };
  for (const auto& c : cases) {
    auto written = write_auth_token_data(c.data);
    ASSERT_TRUE(written.has_value()) << c.name << ": " << written.error();
    EXPECT_EQ(*written, c.expected) << c.name;
    // Reading the text back shows that nothing is lost, including the difference between an absent
    // key and an empty one.
    auto back = read_auth_token_data(*written);
    ASSERT_TRUE(back.has_value()) << c.name << ": " << back.error();
    EXPECT_EQ(*back, c.data) << c.name;
  }
}

TEST(WriteAuthTokenData, RefusesInvalidUtf8WithoutQuotingIt) {
  AuthTokenData bad = base();
  // The length 8 counts the six letters and the two bytes that are not valid UTF-8. The readable
  // part in front is what an error message could give away.
  bad.sdk_access_key = std::string("secret\xff\xfe", 8);
  auto written = write_auth_token_data(bad);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().find("secret"), std::string::npos) << written.error();
  EXPECT_FALSE(written.error().empty());
}

// ---- reader: accepted records ----------------------------------------------------------

struct ReadCase {
  const char* name;
  std::string text;
  AuthTokenData expected;
};

TEST(ReadAuthTokenData, AcceptsAnyOrderUnknownMembersNullsAndWhitespace) {
  AuthTokenData flags = base();
  flags.credit_upgrade_confirmed = false;
  flags.expert_feature_confirmed = true;
  flags.sdk_access_key = "k";

  // A negative expiry is a valid record; the reader checks the type and the range of the number,
  // not whether the time makes sense.
  AuthTokenData negative = base();
  negative.expires_at = -5;

  AuthTokenData smallest = base();
  smallest.expires_at = std::numeric_limits<std::int64_t>::min();
  AuthTokenData largest = base();
  largest.expires_at = std::numeric_limits<std::int64_t>::max();

  AuthTokenData unicode = base();
  unicode.access_token = "é\n😀";

  // Known names count only at the top level: the "access_token" and "expires_at" inside the
  // unknown "x" are ignored, whatever their types. "x" may also appear twice, while a repeated
  // known member is refused. A null for an optional member reads the same as leaving it out, which
  // is why that case expects the plain base record.
  const std::vector<ReadCase> cases = {
      {"declared order", R"({"access_token":"acc","refresh_token":"ref","expires_at":1700000000})", base()},
      {"reversed order with flags",
       R"({"sdk_access_key":"k","expert_feature_confirmed":true,"credit_upgrade_confirmed":false,)"
       R"("expires_at":1700000000,"refresh_token":"ref","access_token":"acc"})",
       flags},
      {"nulls read as none",
       R"({"access_token":"acc","refresh_token":"ref","expires_at":1700000000,)"
       R"("credit_upgrade_confirmed":null,"expert_feature_confirmed":null,"sdk_access_key":null})",
       base()},
      {"unknown members of every kind, nested, and repeated",
       R"({"x":{"access_token":1,"y":[{"expires_at":1.5}]},"access_token":"acc","x":[1,2,[3]],)"
       R"("refresh_token":"ref","z":null,"w":"s","expires_at":1700000000,"v":true,"u":2.5})",
       base()},
      {"white space around and inside",
       " \n\t{ \"access_token\" : \"acc\" ,\r\n \"refresh_token\":\"ref\","
       " \"expires_at\" : 1700000000 }\n\n ",
       base()},
      {"negative expiry", R"({"access_token":"acc","refresh_token":"ref","expires_at":-5})", negative},
      {"smallest expiry", R"({"access_token":"acc","refresh_token":"ref","expires_at":-9223372036854775808})",
       smallest},
      {"largest expiry", R"({"access_token":"acc","refresh_token":"ref","expires_at":9223372036854775807})", largest},
      {"escapes decoded", R"({"access_token":"\u00e9\n\ud83d\ude00","refresh_token":"ref","expires_at":1700000000})",
       unicode},
  };
  for (const auto& c : cases) {
    auto read = read_auth_token_data(c.text);
    ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.name;
  }
}

TEST(ReadAuthTokenData, AcceptsDeepButBoundedNestingInIgnoredMembers) {
  // The limit applies inside ignored members too. With the outer object this makes 101 levels,
  // which must pass; the test does not fix where the limit lies between that and 100001.
  std::string nested(100, '[');
  nested += std::string(100, ']');
  auto ok = read_auth_token_data(R"({"access_token":"a","refresh_token":"r","expires_at":1,"deep":)" + nested + "}");
  EXPECT_TRUE(ok.has_value()) << ok.error();

  std::string too_deep(100000, '[');
  too_deep += std::string(100000, ']');
  // The required members are missing here as well, yet the depth is reported. The text is refused
  // while it is being parsed, before the check for missing members.
  auto refused = read_auth_token_data(R"({"deep":)" + too_deep + "}");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "invalid JSON: nesting too deep");
}

// ---- reader: refused records ----------------------------------------------------------

struct ErrorCase {
  const char* name;
  std::string text;
  std::string error;
};

// Also fixes which problem wins when a record has several. A wrong type or a repeated member is
// reported ahead of a missing one: {"refresh_token":5} lacks access_token and expires_at, but the
// error is about the number. Among missing members the first in declared order is named.
TEST(ReadAuthTokenData, RefusesWithTheFieldOrPlaceNamed) {
  // Completes an object that a case leaves open after a comma, so the fault in the first part is
  // the only one.
  const std::string tail = R"("refresh_token":"ref","expires_at":1})";
  // A number counts as an integer by its spelling, so 1.0 and 1e3 are refused although their
  // values are whole. An integer outside the range is an invalid value, not an invalid type, even
  // with thirty digits. In the duplicate case that starts with null, the null already counts as
  // the first occurrence, so seeing a member has to be tracked apart from its value.
  const std::vector<ErrorCase> cases = {
      {"missing access_token", R"({"refresh_token":"ref","expires_at":1})", "missing field `access_token`"},
      {"missing refresh_token", R"({"access_token":"acc","expires_at":1})", "missing field `refresh_token`"},
      {"missing expires_at", R"({"access_token":"acc","refresh_token":"ref"})", "missing field `expires_at`"},
      {"empty object reports the first missing", "{}", "missing field `access_token`"},
      {"duplicate required", R"({"access_token":"a","access_token":"b",)" + tail, "duplicate field `access_token`"},
      {"duplicate optional given as null first",
       R"({"access_token":"a","sdk_access_key":null,"sdk_access_key":"k",)" + tail, "duplicate field `sdk_access_key`"},
      {"duplicate before a missing field", R"({"expires_at":1,"expires_at":2})", "duplicate field `expires_at`"},
      {"fractional expiry", R"({"access_token":"a","refresh_token":"r","expires_at":1.5})",
       "invalid type for field `expires_at`: expected a signed 64-bit integer, found a floating-point number"},
      {"integral float expiry", R"({"access_token":"a","refresh_token":"r","expires_at":1.0})",
       "invalid type for field `expires_at`: expected a signed 64-bit integer, found a floating-point number"},
      {"exponent expiry", R"({"access_token":"a","refresh_token":"r","expires_at":1e3})",
       "invalid type for field `expires_at`: expected a signed 64-bit integer, found a floating-point number"},
      {"expiry above the range", R"({"access_token":"a","refresh_token":"r","expires_at":9223372036854775808})",
       "invalid value for field `expires_at`: the integer does not fit a signed 64-bit integer"},
      {"expiry beyond 64 bits",
       R"({"access_token":"a","refresh_token":"r","expires_at":123456789012345678901234567890})",
       "invalid value for field `expires_at`: the integer does not fit a signed 64-bit integer"},
      {"expiry below the range", R"({"access_token":"a","refresh_token":"r","expires_at":-9223372036854775809})",
       "invalid value for field `expires_at`: the integer does not fit a signed 64-bit integer"},
      {"expiry as text", R"({"access_token":"a","refresh_token":"r","expires_at":"1"})",
       "invalid type for field `expires_at`: expected a signed 64-bit integer, found a string"},
      {"null expiry", R"({"access_token":"a","refresh_token":"r","expires_at":null})",
       "invalid type for field `expires_at`: expected a signed 64-bit integer, found null"},
      {"null token", R"({"access_token":null,)" + tail,
       "invalid type for field `access_token`: expected a string, found null"},
      {"numeric token", R"({"refresh_token":5})",
       "invalid type for field `refresh_token`: expected a string, found an integer"},
      {"object token", R"({"access_token":{"a":1}})",
       "invalid type for field `access_token`: expected a string, found an object"},
      {"flag as text", R"({"credit_upgrade_confirmed":"true"})",
       "invalid type for field `credit_upgrade_confirmed`: expected a boolean or null, found a string"},
      {"flag as number", R"({"expert_feature_confirmed":1})",
       "invalid type for field `expert_feature_confirmed`: expected a boolean or null, found an integer"},
      {"key as array", R"({"sdk_access_key":["k"]})",
       "invalid type for field `sdk_access_key`: expected a string or null, found an array"},
      {"key as boolean", R"({"sdk_access_key":true})",
       "invalid type for field `sdk_access_key`: expected a string or null, found a boolean"},
      {"array at the top", "[]", "expected a JSON object, found an array"},
      {"text at the top", R"("x")", "expected a JSON object, found a string"},
      {"null at the top", "null", "expected a JSON object, found null"},
      {"number at the top", "17", "expected a JSON object, found an integer"},
  };
  for (const auto& c : cases) {
    auto read = read_auth_token_data(c.text);
    ASSERT_FALSE(read.has_value()) << c.name;
    // The whole message is compared, so any added detail, such as the offending value, would fail
    // here.
    EXPECT_EQ(read.error(), c.error) << c.name;
  }
}

TEST(ReadAuthTokenData, RefusesMalformedTextWithItsPlaceOnly) {
  // This record is 59 bytes long, which explains the columns below: a second object starts at
  // column 60, and an "x" after one blank stands at 61.
  const std::string good = R"({"access_token":"acc","refresh_token":"ref","expires_at":1})";
  const std::vector<ErrorCase> cases = {
      {"empty text", "", "invalid JSON at line 1, column 0"},
      {"only blanks", "  \n ", "invalid JSON at line 2, column 1"},
      {"cut short", R"({"access_token":"acc")", "invalid JSON at line 1, column 21"},
      {"text after the object", good + " x", "invalid JSON at line 1, column 61"},
      {"a second object", good + good, "invalid JSON at line 1, column 60"},
      {"text on a later line", good + "\n\n,", "invalid JSON at line 3, column 1"},
      {"trailing comma", R"({"access_token":"a",})", "invalid JSON at line 1, column 21"},
      {"byte-order mark", "\xEF\xBB\xBF" + good, "invalid JSON at line 1, column 0: a byte-order mark is not allowed"},
      {"invalid UTF-8 in a string", "{\"access_token\":\"a\xff\"}", "invalid JSON at line 1, column 19"},
      {"raw control character in a string", "{\"access_token\":\"a\x01\"}", "invalid JSON at line 1, column 19"},
      {"single quotes", "{'access_token':'a'}", "invalid JSON at line 1, column 2"},
  };
  for (const auto& c : cases) {
    auto read = read_auth_token_data(c.text);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name;
  }
}

TEST(ReadAuthTokenData, NeverQuotesTheRecordInItsErrors) {
  // Each text breaks inside or right after a secret; the error must not carry any of it.
  const std::vector<std::string> texts = {
      R"({"access_token":"SECRETVALUE)",
      R"({"access_token":SECRETVALUE})",
      R"({"access_token":"a","refresh_token":"b","expires_at":1} SECRETVALUE)",
      R"({"access_token":"SECRETVALUE","refresh_token":"b","expires_at":"SECRETVALUE"})",
      R"({"access_token":"SECRETVALUE","refresh_token":"b","expires_at":1.SECRETVALUE})",
      "{\"access_token\":\"SECRETVALUE\xc3\"}",
  };
  for (const auto& text : texts) {
    auto read = read_auth_token_data(text);
    ASSERT_FALSE(read.has_value()) << text;
    // Searches for the first part of the marker only, so a message that quotes a shortened piece
    // of the value is caught too.
    EXPECT_EQ(read.error().find("SECRET"), std::string::npos) << read.error();
  }
}

}  // namespace
}  // namespace velquor::commands::auth
