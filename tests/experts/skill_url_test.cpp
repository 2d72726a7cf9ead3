// Skill package addresses: parsed like a browser parses them, checked, and fetched in the
// serialised form that was checked.
#include "experts/skill_url.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace velquor::experts {
namespace {

TEST(SkillUrl, ParsesLikeABrowserAndFetchesWhatItChecked) {
  struct Case {
    std::string input;
    std::string outcome;  // the address fetched, or the error
  };
  const std::vector<Case> cases = {
      {"https://a.test/x.zip", "https://a.test/x.zip"},
      {"HTTPS://A.TEST:443/x.zip", "https://a.test/x.zip"},
      {"https://a.test:8443/p/x.zip?v=1", "https://a.test:8443/p/x.zip?v=1"},
      {" https://a.test/x.zip\n", "https://a.test/x.zip"},
      {"https:\\\\a.test\\x.zip", "https://a.test/x.zip"},
      {"https:a.test/x.zip", "https://a.test/x.zip"},
      {"https://a.test/b/../%2e%2E/./x.zip", "https://a.test/x.zip"},
      {"https://a.test/a b/x.zip", "https://a.test/a%20b/x.zip"},
      {"https://0x7f.1/x.zip", "https://127.0.0.1/x.zip"},
      {"https://[0:0::1]:9/x.zip", "https://[::1]:9/x.zip"},
      {"https://@a.test/x.zip", "https://a.test/x.zip"},
      {"https://bücher.example/x.zip", "https://xn--bcher-kva.example/x.zip"},
      {"https://a.test/x.zip#", "Unsafe skill URL"},
      {"https://a.test/x.zip#frag", "Unsafe skill URL"},
      {"https://user@a.test/x.zip", "Unsafe skill URL"},
      {"https://:pw@a.test/x.zip", "Unsafe skill URL"},
      {"http://a.test/x.zip", "Unsafe skill URL"},
      {"ftp://a.test/x.zip", "Unsafe skill URL"},
      {"mailto:a@a.test", "Unsafe skill URL"},
      {"x.zip", "Invalid skill URL"},
      {"https://", "Invalid skill URL"},
      {"https://a.test:99999/x.zip", "Invalid skill URL"},
      {"https://a%2fb/x.zip", "Invalid skill URL"},
      {"https://1.2.3.4.5/x.zip", "Invalid skill URL"},
      {"https://[::1/x.zip", "Invalid skill URL"},
  };
  for (const auto& c : cases) {
    auto r = check_skill_url(c.input);
    EXPECT_EQ(r ? *r : r.error(), c.outcome) << c.input;
  }
  EXPECT_EQ(skill_package_name_from_url("https://a.test/skills/pdf.zip?v=2"), "pdf");
  EXPECT_EQ(skill_package_name_from_url("https://a.test/skills/p%20f.zip"), "p%20f");
  EXPECT_EQ(skill_package_name_from_url("https://a.test/skills/pdf.ZIP"), "pdf.ZIP");
  EXPECT_EQ(skill_package_name_from_url("https://a.test/.zip"), std::nullopt);
  EXPECT_EQ(skill_package_name_from_url("https://a.test/skills/"), std::nullopt);
}

// Host names go through the same UTS #46 processing as in browsers: non-transitional, no
// STD3 rules, hyphens and lengths unchecked, the bidi and joiner rules checked.
TEST(SkillUrl, InternationalHostsAreMappedLikeABrowserMapsThem) {
  struct Case {
    std::string input;
    std::optional<std::string> href;  // nothing: refused
  };
  const std::string seventy_a(70, 'a');
  const std::vector<Case> cases = {
      // Symbols valid in UTS #46 but not in IDNA2008.
      {"https://%e2%98%83/x.zip", "https://xn--n3h/x.zip"},
      {"https://\xE2\x98\x83.test/x.zip", "https://xn--n3h.test/x.zip"},
      {"https://\xF0\x9F\x92\xA9.test/", "https://xn--ls8h.test/"},
      // Mapping: case folded, full-width dots and letters, deviation characters kept.
      {"https://B\xC3\xBC"
       "CHER.example/",
       "https://xn--bcher-kva.example/"},
      {"https://\xEF\xBD\x81\xE3\x80\x82test/", "https://a.test/"},
      {"https://fa\xC3\x9F.test/", "https://xn--fa-hia.test/"},
      // Hyphens anywhere, labels of any length, empty labels.
      {"https://-\xC3\xA4.test/", "https://xn----0fa.test/"},
      {"https://ab--\xC3\xA4.test/", "https://xn--ab---ooa.test/"},
      {"https://\xC3\xA4" + seventy_a + ".test/", "https://xn--" + seventy_a + "-41f.test/"},
      {"https://a..\xC3\xA4/", "https://a..xn--4ca/"},
      // An ASCII domain is only lowercased, even a label that is no valid punycode.
      {"https://XN--pokxncvks.test/", "https://xn--pokxncvks.test/"},
      // Bidi: every label of a domain with a right-to-left label follows the rule.
      {"https://a.\xD7\xA9/", "https://a.xn--ueb/"},
      {"https://1a.\xD7\xA9/", std::nullopt},
      // Joiners only where the script needs them.
      {"https://a\xE2\x80\x8D"
       "b.test/",
       std::nullopt},
      // Code points no domain may hold.
      {"https://%ef%bf%bd/", std::nullopt},
      {"https://a%ff.test/", std::nullopt},  // no UTF-8 once decoded
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.input);
    EXPECT_EQ(url ? std::optional(url->href) : std::nullopt, c.href) << c.input;
  }
}

TEST(SkillUrl, PathsEncodeWhatTheirSetHolds) {
  EXPECT_EQ(check_skill_url("https://a.test/a^b/x^.zip?q=^#").error(), "Unsafe skill URL");
  EXPECT_EQ(check_skill_url("https://a.test/a^b/x^.zip?q=^").value(), "https://a.test/a%5Eb/x%5E.zip?q=^");
  EXPECT_EQ(check_skill_url("https://a.test/%5e/{`}|").value(), "https://a.test/%5e/%7B%60%7D|");
  EXPECT_EQ(skill_package_name_from_url("https://a.test/p^f.zip"), "p%5Ef");
}

// Compares the parser with the URL parser of the machine's Node.js (a WHATWG
// implementation) on generated addresses: the same ones valid, the same serialisation.
// Node's parser predates "^" in the path percent-encode set; a "^" can only reach an href
// of these inputs through a path, so its answer is brought up to date.
std::string encode_caret(std::string href) {
  for (auto at = href.find('^'); at != std::string::npos; at = href.find('^', at)) href.replace(at, 1, "%5E");
  return href;
}

TEST(SkillUrl, AgreesWithABrowserUrlParser) {
  std::mt19937 rng(7);
  const std::vector<std::string> schemes = {"https://", "HTTPS://", "https:", "https:/", "https:\\\\", "https:///"};
  const std::vector<std::string> userinfo = {"", "", "", "@", "u@", ":@", "u:p@", "a@b@"};
  const std::vector<std::string> hosts = {"a.test",
                                          "A.Test",
                                          "127.0.0.1",
                                          "0x7f.1",
                                          "1.2.3.4.5",
                                          "256.0.0.1",
                                          "[::1]",
                                          "[1:0:0:0:0:0:0:1]",
                                          "[::ffff:1.2.3.4]",
                                          "a%2fb",
                                          "a%41.test",
                                          "xn--bcher-kva.example",
                                          "bücher.example",
                                          "",
                                          "a..test",
                                          "a.test.",
                                          "09.1",
                                          "0x.1",
                                          "4294967295",
                                          "4294967296",
                                          "a b"};
  const std::vector<std::string> ports = {"", "", ":443", ":8443", ":0", ":99999", ":", ":x"};
  const std::vector<std::string> segments = {"x.zip", "%2e",  ".",  "..", "%2E%2e", "a b", "a^b", "a{b}",
                                             "é",     "a%zz", "\\", "",   "a`b",    "a|b", "a'b"};
  const std::vector<std::string> tails = {"", "", "?v=1", "?a b'c", "#", "#f", "?q#f", "\t", " "};
  std::vector<std::string> inputs;
  for (int i = 0; i < 600; ++i) {
    std::string s = schemes[rng() % schemes.size()] + userinfo[rng() % userinfo.size()] + hosts[rng() % hosts.size()] +
                    ports[rng() % ports.size()];
    const int n = static_cast<int>(rng() % 4);
    for (int k = 0; k < n; ++k) s += "/" + segments[rng() % segments.size()];
    s += tails[rng() % tails.size()];
    inputs.push_back(s);
  }
  velquor::testing::TempDir tmp;
  const auto file = tmp / "inputs.json";
  std::ofstream(file) << nlohmann::json(inputs).dump();
  const std::string script =
      "const inputs = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));"
      "console.log(JSON.stringify(inputs.map((s) => { try { return new URL(s).href; } catch { return null; } })));";
  const std::string command = "node -e \"" + script + "\" " + file.string();
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0) << "node is needed for this test";
  const auto expected = nlohmann::json::parse(output);
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto ours = parse_url(inputs[i]);
    if (expected[i].is_null()) {
      EXPECT_FALSE(ours.has_value()) << inputs[i] << " -> " << (ours ? ours->href : "");
    } else {
      ASSERT_TRUE(ours.has_value()) << inputs[i] << " should be " << expected[i];
      EXPECT_EQ(ours->href, encode_caret(expected[i].get<std::string>())) << inputs[i];
    }
  }
}

}  // namespace
}  // namespace velquor::experts
