#include "notification/session_link.hpp"

#include <gtest/gtest.h>

#include <random>

namespace velquor::notification {
namespace {

TEST(SessionLink, AcceptedAndRefusedAddresses) {
  struct Case {
    std::string url;
    // No value means the address is refused.
    std::optional<std::string> id;
  };
  const std::string k1024(1024, 'a');
  // Scheme and host must match exactly, including case. The id is one path segment of unreserved
  // characters and %XX escapes in either hex case, and it is judged again after decoding: %0A is
  // well formed but gives a control character, and %FF gives invalid UTF-8.
  const Case cases[] = {
      {"velquor://session/abc-123", "abc-123"},
      {"velquor://session/A.b_c~9", "A.b_c~9"},
      {"velquor://session/a%2Fb", "a/b"},
      {"velquor://session/%c3%ab%C3%AB", "\u00eb\u00eb"},
      {"velquor://session/%20", " "},
      {"velquor://session/" + k1024, k1024},
      {"velquor://session/", std::nullopt},
      {"velquor://session", std::nullopt},
      {"velquor://session/a/b", std::nullopt},
      {"velquor://session/a?x=1", std::nullopt},
      {"velquor://session/a#f", std::nullopt},
      {"velquor://session/a+b", std::nullopt},
      {"velquor://session/a b", std::nullopt},
      {"velquor://session/\u00eb", std::nullopt},
      {"velquor://session/%FF", std::nullopt},
      {"velquor://session/%0A", std::nullopt},
      {"velquor://session/%7F", std::nullopt},
      {"velquor://session/%C2%85", std::nullopt},  // U+0085, a control character
      {"velquor://session/%", std::nullopt},
      {"velquor://session/%4", std::nullopt},
      {"velquor://session/%G1", std::nullopt},
      {"velquor://session/" + k1024 + "a", std::nullopt},
      {"velquor://session/" + std::string(342, 'x') + "%E4%B8%AD", std::string(342, 'x') + "\u4e2d"},
      {"VELQUOR://session/abc", std::nullopt},
      {"velquor://SESSION/abc", std::nullopt},
      {"velquor://sessions/abc", std::nullopt},
      {"other://session/abc", std::nullopt},
      {" velquor://session/abc", std::nullopt},
  };
  // The message is cut to 80 characters because the longest addresses run past 1024.
  for (const auto& c : cases) EXPECT_EQ(parse_session_link(c.url), c.id) << c.url.substr(0, 80);
}

TEST(SessionLink, SessionIdRule) {
  EXPECT_TRUE(is_valid_session_id("x"));
  EXPECT_TRUE(is_valid_session_id(std::string(1024, 'x')));
  EXPECT_FALSE(is_valid_session_id(""));
  EXPECT_FALSE(is_valid_session_id(std::string(1025, 'x')));
  EXPECT_FALSE(is_valid_session_id("a\nb"));
  EXPECT_FALSE(is_valid_session_id("a\x7f"));
  // U+009F is the last of the upper control characters, so U+00A0 just after it is accepted.
  EXPECT_FALSE(is_valid_session_id("a\u009f"));
  EXPECT_TRUE(is_valid_session_id("a\u00a0"));
  // A lone lead byte is not complete UTF-8.
  EXPECT_FALSE(is_valid_session_id("\xc3"));
}

TEST(SessionLink, LaunchAddressEncodesEverythingButUnreservedBytes) {
  EXPECT_EQ(session_launch_address("a/b?c"), "velquor://session/a%2Fb%3Fc");
  EXPECT_EQ(session_launch_address("A-z.0_~"), "velquor://session/A-z.0_~");
  EXPECT_EQ(session_launch_address("\u00eb %"), "velquor://session/%C3%AB%20%25");
  // The second argument lists extra characters to leave alone, here the slash and the colon.
  EXPECT_EQ(percent_encode("C:/Users/\u00eb", "/:"), "C:/Users/%C3%AB");
}

TEST(SessionLink, EveryValidIdSurvivesTheRoundTrip) {
  // The fixed seed gives the same ids on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int i = 0; i < 500; ++i) {
    std::string id;
    const int length = 1 + static_cast<int>(random() % 40);
    // The length counts bytes and whole pieces are appended, so an id may overshoot: 39 bytes plus
    // the five of "/?#%+" make 44 for a target of 40, still far below the limit.
    while (static_cast<int>(id.size()) < length) {
      const unsigned pick = random() % 4;
      // The remainder runs from 0 to 0x5e, so the character runs from 0x20 to 0x7e and leaves out
      // 0x7f, which the id rule refuses.
      if (pick == 0)
        id += static_cast<char>(0x20 + random() % 0x5f);  // printable ASCII
      else if (pick == 1)
        id += "\u4e2d";
      else if (pick == 2)
        id += "/?#%+";
      else
        id += "\U0001F600";
    }
    ASSERT_TRUE(is_valid_session_id(id));
    EXPECT_EQ(parse_session_link(session_launch_address(id)), id);
  }
}

TEST(SessionLink, XmlEscapingOfTheFiveCharacters) {
  EXPECT_EQ(escape_xml("a & b <c> \"d\" 'e'"), "a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;");
  // Existing entities are not recognised, so text must be escaped exactly once.
  EXPECT_EQ(escape_xml("&amp;"), "&amp;amp;");
}

}  // namespace
}  // namespace velquor::notification
