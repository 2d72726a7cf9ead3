// Skill package downloads over real HTTPS from the stand-in service: TLS verified against
// the service's own authority, redirects not followed, every limit enforced, and every way
// a transfer can break mapped to its text.
#include "experts/download.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "experts/skill_url.hpp"

#include "standin_service/service_process.hpp"
#include "support/connect_proxy.hpp"

namespace velquor::experts {
namespace {

using velquor::testing::StandinServiceSuite;

// Downloads skill packages through a real HTTPS client from the service that the base fixture
// provides, then compares the body or the exact error text. Each call of the fetch helper builds a
// new fetcher, so the timeout, trust and stop token apply to that call alone. The byte count lives
// outside the fetcher, in a DownloadTotals that the test may pre-fill or carry over. The service's
// own request log shows what went over the wire, including requests that must not have been made.
class DownloadTest : public StandinServiceSuite {
 protected:
  // A path that starts with "http" is taken as a whole URL, which lets a test change the scheme or
  // host; other paths are put behind the service's origin. An error in building the fetcher comes
  // back the same way as a transfer error.
  std::expected<std::string, std::string> fetch(const std::string& path, DownloadTotals& totals,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                                bool trust = true, std::stop_token stop = {}) {
    DownloadOptions options;
    options.stop = std::move(stop);
    if (trust) options.extra_ca_file = service_->ca_file();
    options.timeout = timeout;
    auto fetcher = make_https_fetcher(options);
    if (!fetcher) return std::unexpected(fetcher.error());
    return (*fetcher)->fetch(path.starts_with("http") ? path : service_->origin() + path, totals);
  }
  // Starts from a zero count, so earlier transfers of the same test do not use up this one's
  // allowance.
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
  // The fetch ran before the comparison request above, so the first log entry is the fetcher's; in
  // the other order the header check would look at the wrong client.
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
  // 67108865 is 64 MiB (67,108,864) plus one byte, one more than the accepted size tested below.
  // It ends with the text for the expert's total, not the one for a single package.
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
  // Leaves room for 100 bytes, so a small package is refused only because of what was counted
  // before it.
  totals.downloaded = kMaxExpertDownloadBytes - 100;
  auto result = fetch("/skills/1/pdf.zip", totals);
  EXPECT_EQ(result.error(), "Expert download exceeds size limit");
}

TEST_F(DownloadTest, AStalledServerRunsOutOfTime) {
  DownloadTotals totals;
  // The two stalls end in different texts: a body that stops coming is an interruption, headers
  // that never come are a failure.
  EXPECT_EQ(fetch("/fault/stall-body", totals, std::chrono::seconds(2)).error(), "Skill download interrupted");
  EXPECT_EQ(fetch("/fault/stall-headers", totals, std::chrono::seconds(2)).error(), "Skill download failed");
}

TEST_F(DownloadTest, AStopEndsATransferThatWaitsOnTheServer) {
  // The program exits while a server keeps the body back: the transfer ends at once.
  struct Case {
    const char* path;
    const char* error;
  };
  for (const auto& [path, error] : {Case{"/fault/stall-body", "Skill download interrupted"},
                                    Case{"/fault/stall-headers", "Skill download failed"}}) {
    SCOPED_TRACE(path);
    std::stop_source stop;
    std::thread stopper([&stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      stop.request_stop();
    });
    DownloadTotals totals;
    const auto asked = std::chrono::steady_clock::now();
    // The 30 second timeout lies far above the 5 second bound below, so a quick return can only
    // come from the stop.
    auto fetched = fetch(path, totals, std::chrono::seconds(30), true, stop.get_token());
    // Joined before the assertions: ASSERT_FALSE may leave the function, and destroying a thread
    // that is still joinable terminates the process.
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    ASSERT_FALSE(fetched.has_value());
    EXPECT_EQ(fetched.error(), error);
  }
}

TEST_F(DownloadTest, TlsIsVerifiedAndPlainHttpRefused) {
  DownloadTotals totals;
  // Without the service's authority in the options its certificate has no trusted issuer, so the
  // transfer must fail.
  EXPECT_EQ(fetch("/skills/1/pdf.zip", totals, std::chrono::seconds(20), /*trust=*/false).error(),
            "Skill download failed");
  const std::string plain = "http://127.0.0.1:" + std::to_string(service_->port()) + "/skills/1/pdf.zip";
  // Plain HTTP is refused twice, by the URL check and by the fetcher when it is called without
  // that check.
  EXPECT_EQ(check_skill_url(plain).error(), "Unsafe skill URL");
  EXPECT_EQ(fetch(plain).error(), "Skill download failed") << "the client speaks HTTPS only";
  // localhost is in the service's certificate too.
  EXPECT_TRUE(fetch("https://localhost:" + std::to_string(service_->port()) + "/skills/1/pdf.zip").has_value());
}

TEST_F(DownloadTest, DownloadsThroughAnHttpsProxy) {
  // Taken before the proxy is set up, so this request cannot appear among the proxy's connects.
  const std::string package = service_->request("GET", "/skills/1/pdf.zip").body;
  velquor::testing::ConnectProxy proxy;
  velquor::testing::ScopedHttpsProxy through(proxy);
  auto bytes = fetch("/skills/1/pdf.zip");
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(*bytes, package);
  // The proxy's own answer is not taken for the server's.
  EXPECT_EQ(fetch("/fault/status/404").error(), "Skill download returned HTTP 404");
  const std::string target = "127.0.0.1:" + std::to_string(service_->port());
  // One entry for each of the two fetches, the failed one included, since each builds its own
  // fetcher.
  EXPECT_EQ(proxy.connects(), (std::vector<std::string>{target, target}));
}

}  // namespace
}  // namespace velquor::experts
