#include "platform/webview/content_policy.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace velquor::platform::webview {
namespace {

// Hashes computed with an independent tool (sha256 | base64).
constexpr const char* kHashConsoleLog = "'sha256-CihokcEcBW4atb/CW/XWsvWwbTjqwQlE9nj9ii5ww5M='";  // console.log(1)
constexpr const char* kHashABC = "'sha256-6n+wi3otxGGf+3x7s42VogR5NfoWXXGxLv04UqLm0Mw='";         // a\nb\nc
constexpr const char* kHashEmpty = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";

std::map<std::string, std::vector<std::string>> directives(const std::string& csp) {
  std::map<std::string, std::vector<std::string>> out;
  std::stringstream all(csp);
  std::string part;
  while (std::getline(all, part, ';')) {
    std::stringstream words(part);
    std::string name, word;
    words >> name;
    auto& sources = out[name];
    while (words >> word) sources.push_back(word);
  }
  return out;
}

TEST(ContentPolicy, HashesOnlyInlineScriptsAsTheParserReadsThem) {
  const std::string html =
      "<!doctype html><html><head>"
      "<script>console.log(1)</script>"
      "<!-- <script>not a script</script> -->"
      "<SCRIPT type=\"module\" crossorigin src=\"/assets/index.js\"></SCRIPT>"
      "<script type='module' data-x=\"a>b\">a\r\nb\rc</script>"
      "<scripts>not a script</scripts>"
      "<script\tasync\nsrc=/x.js></script>"
      "<script></Script>"
      "</head><body><div id=root></div></body></html>";
  EXPECT_EQ(inline_script_hashes(html), (std::vector<std::string>{kHashConsoleLog, kHashABC, kHashEmpty}));
  EXPECT_TRUE(inline_script_hashes("<p>no scripts</p>").empty());
  // An unterminated script yields nothing rather than hashing a part of the document.
  EXPECT_TRUE(inline_script_hashes("<script>console.log(1)").empty());
  EXPECT_EQ(script_hash("console.log(1)"), kHashConsoleLog);
}

TEST(ContentPolicy, DirectivesNameOnlyTheConfiguredOrigins) {
  PagePolicy policy;
  policy.captcha_origins = {"https://captcha.example"};
  policy.payment_origins = {"https://pay.example", "https://checkout.example:8443"};
  policy.service_origins = {"https://127.0.0.1:3000"};
  policy.script_hashes = {kHashEmpty};
  auto d = directives(content_security_policy(policy, {kHashConsoleLog}));
  using V = std::vector<std::string>;
  EXPECT_EQ(d["default-src"], V{"'self'"});
  // The CAPTCHA runs in its sandboxed frame: its origin is a frame source and nothing else.
  EXPECT_EQ(d["script-src"], (V{"'self'", "'wasm-unsafe-eval'", kHashConsoleLog, kHashEmpty}));
  EXPECT_EQ(d["frame-src"], (V{"https://captcha.example", "https://pay.example", "https://checkout.example:8443"}));
  EXPECT_EQ(d["img-src"], (V{"'self'", "data:", "blob:", "asset:", "https:"}));
  EXPECT_EQ(d["worker-src"], (V{"'self'", "blob:"}));
  EXPECT_EQ(d["connect-src"], (V{"'self'", "https://127.0.0.1:3000"}));
  EXPECT_EQ(d["style-src"], (V{"'self'", "'unsafe-inline'"}));
  EXPECT_EQ(d["object-src"], V{"'none'"});
  for (const auto& [name, sources] : d) {
    for (const auto& s : sources) {
      EXPECT_NE(s, "'unsafe-eval'") << name;
      EXPECT_NE(s, "*") << name;
    }
  }
  EXPECT_NE(std::find(d["style-src"].begin(), d["style-src"].end(), "'self'"), d["style-src"].end());

  // Without CAPTCHA and payment origins no frame may load.
  auto bare = directives(content_security_policy(PagePolicy{}, {}));
  EXPECT_EQ(bare["frame-src"], V{"'none'"});
  EXPECT_EQ(bare["script-src"], (V{"'self'", "'wasm-unsafe-eval'"}));
}

TEST(ContentPolicy, RefusesValuesThatWouldChangeThePolicy) {
  const char* good[] = {"https://captcha.example", "https://127.0.0.1:3000", "app://localhost"};
  for (const char* origin : good) {
    PagePolicy p;
    p.captcha_origins = {origin};
    EXPECT_TRUE(validate_policy(p).has_value()) << origin;
  }
  const char* bad[] = {
      "https://a.example; script-src *",   "*", "https://*.example",          "https://a.example/path", "'unsafe-eval'",
      "https://a.example 'unsafe-inline'", "",  "https://a.example,https://b"};
  for (const char* origin : bad) {
    for (int list = 0; list < 3; ++list) {
      PagePolicy p;
      (list == 0 ? p.captcha_origins : list == 1 ? p.payment_origins : p.service_origins) = {origin};
      auto result = validate_policy(p);
      ASSERT_FALSE(result.has_value()) << origin;
      EXPECT_NE(result.error().find("invalid origin"), std::string::npos);
    }
  }
  PagePolicy hashes;
  hashes.script_hashes = {"'sha256-abc=' 'unsafe-eval'"};
  EXPECT_FALSE(validate_policy(hashes).has_value());
  hashes.script_hashes = {kHashABC};
  EXPECT_TRUE(validate_policy(hashes).has_value());
}

}  // namespace
}  // namespace velquor::platform::webview
