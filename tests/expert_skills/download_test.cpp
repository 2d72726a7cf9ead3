// Skill package downloads over real HTTPS from the stand-in service: TLS verified against
// the service's own authority, redirects not followed, every limit enforced, and every way
// a transfer can break mapped to its text.
#include "experts/download.hpp"

#include <gtest/gtest.h>

#include "experts/skill_url.hpp"

#include <cstdio>
#include <fstream>
#include <random>

#include "support/temp_dir.hpp"
#include "standin_service/service_process.hpp"

namespace velquor::experts {
namespace {

using velquor::testing::StandinServiceSuite;

class DownloadTest : public StandinServiceSuite {
 protected:
  std::expected<std::string, std::string> fetch(const std::string& path, DownloadTotals& totals,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                                bool trust = true) {
    DownloadOptions options;
    if (trust) options.extra_ca_file = service_->ca_file();
    options.timeout = timeout;
    auto fetcher = make_https_fetcher(options);
    if (!fetcher) return std::unexpected(fetcher.error());
    return (*fetcher)->fetch(path.starts_with("http") ? path : service_->origin() + path, totals);
  }
  std::expected<std::string, std::string> fetch(const std::string& path) {
    DownloadTotals totals;
    return fetch(path, totals);
  }
};

TEST_F(DownloadTest, DownloadsAPackageAndSendsNothingExtra) {
  DownloadTotals totals;
  auto bytes = fetch("/skills/1/pdf.zip", totals);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(*bytes, service_->request("GET", "/skills/1/pdf.zip").body);
  EXPECT_EQ(totals.downloaded, bytes->size());
  const auto logged = service_->requests().front();
  EXPECT_EQ(logged["path"], "/skills/1/pdf.zip");
  for (const auto* header : {"user-agent", "authorization", "cookie", "accept-encoding"}) {
    EXPECT_FALSE(logged["headers"].contains(header)) << header;
  }
}

TEST_F(DownloadTest, MapsEveryFailureToItsText) {
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/fault/redirect", "Skill download returned HTTP 302"},
      {"/fault/status/404", "Skill download returned HTTP 404"},
      {"/fault/status/500", "Skill download returned HTTP 500"},
      {"/fault/announce-too-large", "Skill package too large"},
      {"/fault/oversize?bytes=67108865", "Expert download exceeds size limit"},
      {"/fault/wrong-length", "Skill download interrupted"},
      {"/fault/truncated", "Skill download interrupted"},
  };
  for (const auto& c : cases) {
    auto result = fetch(c.path);
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_EQ(result.error(), c.error) << c.path;
  }
  // The redirect was not followed: its target was never asked for.
  for (const auto& r : service_->requests()) EXPECT_NE(r["path"], "/skills/1/pdf.zip");
}

TEST_F(DownloadTest, ABodyOfExactly64MiBWithoutALengthIsAccepted) {
  auto result = fetch("/fault/oversize?bytes=67108864");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->size(), 64u * 1024 * 1024);
}

TEST_F(DownloadTest, TheExpertsTotalCountsAcrossPackages) {
  DownloadTotals totals;
  totals.downloaded = kMaxExpertDownloadBytes - 100;
  auto result = fetch("/skills/1/pdf.zip", totals);
  EXPECT_EQ(result.error(), "Expert download exceeds size limit");
}

TEST_F(DownloadTest, AStalledServerRunsOutOfTime) {
  DownloadTotals totals;
  EXPECT_EQ(fetch("/fault/stall-body", totals, std::chrono::seconds(2)).error(), "Skill download interrupted");
  EXPECT_EQ(fetch("/fault/stall-headers", totals, std::chrono::seconds(2)).error(), "Skill download failed");
}

TEST_F(DownloadTest, TlsIsVerifiedAndPlainHttpRefused) {
  DownloadTotals totals;
  EXPECT_EQ(fetch("/skills/1/pdf.zip", totals, std::chrono::seconds(20), /*trust=*/false).error(),
            "Skill download failed");
  const std::string plain = "http://127.0.0.1:" + std::to_string(service_->port()) + "/skills/1/pdf.zip";
  EXPECT_EQ(check_skill_url(plain).error(), "Unsafe skill URL");
  EXPECT_EQ(fetch(plain).error(), "Skill download failed") << "the client speaks HTTPS only";
  // localhost is in the service's certificate too.
  EXPECT_TRUE(fetch("https://localhost:" + std::to_string(service_->port()) + "/skills/1/pdf.zip").has_value());
}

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

}  // namespace
}  // namespace velquor::experts

namespace velquor::experts {
namespace {

// Compares the parser with the URL parser of the machine's Node.js (a WHATWG
// implementation) on generated addresses: the same ones valid, the same serialisation.
TEST(SkillUrl, AgreesWithABrowserUrlParser) {
  std::mt19937 rng(7);
  const std::vector<std::string> schemes = {"https://", "HTTPS://", "https:", "https:/", "https:\\\\", "https:///"};
  const std::vector<std::string> userinfo = {"", "", "", "@", "u@", ":@", "u:p@", "a@b@"};
  const std::vector<std::string> hosts = {"a.test", "A.Test", "127.0.0.1", "0x7f.1", "1.2.3.4.5", "256.0.0.1",
                                          "[::1]", "[1:0:0:0:0:0:0:1]", "[::ffff:1.2.3.4]", "a%2fb", "a%41.test",
                                          "xn--bcher-kva.example", "bücher.example", "", "a..test", "a.test.",
                                          "09.1", "0x.1", "4294967295", "4294967296", "a b"};
  const std::vector<std::string> ports = {"", "", ":443", ":8443", ":0", ":99999", ":", ":x"};
  const std::vector<std::string> segments = {"x.zip", "%2e", ".", "..", "%2E%2e", "a b", "a^b", "a{b}", "é", "a%zz",
                                             "\\", "", "a`b", "a|b", "a'b"};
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
      EXPECT_EQ(ours->href, expected[i].get<std::string>()) << inputs[i];
    }
  }
}

}  // namespace
}  // namespace velquor::experts
