// The HTTPS client of updates and interface bundles against the stand-in service, as it
// runs behind an office network's HTTPS proxy.
#include "plugins/updater/update_http.hpp"

#include <gtest/gtest.h>

#include "standin_service/service_process.hpp"
#include "support/connect_proxy.hpp"
#include "support/temp_dir.hpp"
#include "support/update_packages.hpp"

namespace velquor::plugins::updater {
namespace {

using velquor::testing::StandinServiceSuite;

class UpdateHttpTest : public StandinServiceSuite {};

TEST_F(UpdateHttpTest, AManifestAndAnUpdateComeThroughAnHttpsProxy) {
  const auto published = nlohmann::json::parse(
      service_->post_json("/__control/app-update", {{"version", "0.12.0"}, {"files", {{"velquor", "new program"}}}})
          .body);
  const std::string package_url = published["url"];
  // Fetched before the proxy is set up, so this copy is an independent reference for the bytes and
  // does not add to the proxy's connection list.
  const std::string package = service_->request("GET", package_url).body;

  velquor::testing::ConnectProxy proxy;
  velquor::testing::ScopedHttpsProxy through(proxy);
  velquor::testing::TempDir dir{"update-http"};
  // The client is given the service's own CA, so the TLS session has to end at the service; the
  // proxy merely carries the tunnel.
  auto client = make_https_client(service_->ca_file());

  auto manifest = client->get(service_->origin() + "/stable/latest.json", std::chrono::seconds(20));
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  EXPECT_EQ(manifest->status, 200);
  EXPECT_EQ(nlohmann::json::parse(manifest->body)["version"], "0.12.0");

  // Starts empty, so the comparison below also fails if the started callback is not called or
  // reports no length.
  std::optional<std::uint64_t> announced;
  DownloadProgress progress{.started = [&](std::optional<std::uint64_t> length) { announced = length; }};
  auto downloaded = client->download(package_url, dir / "package.zip", progress);
  ASSERT_TRUE(downloaded.has_value()) << downloaded.error();
  EXPECT_EQ(velquor::testing::read_file_text(dir / "package.zip"), package);
  EXPECT_EQ(announced, package.size()) << "the server's length, not the proxy's";

  // A refusal behind the proxy is the server's own status.
  auto missing = client->download(service_->origin() + "/artifacts/none.zip", dir / "none.zip", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "download answered HTTP 404");

  // Three requests went through the client: the manifest, the package and the missing file. Each
  // opens its own tunnel, and the proxy is told host and port but no path, hence three equal
  // entries.
  const std::string target = "127.0.0.1:" + std::to_string(service_->port());
  EXPECT_EQ(proxy.connects(), (std::vector<std::string>{target, target, target}));
}

}  // namespace
}  // namespace velquor::plugins::updater
