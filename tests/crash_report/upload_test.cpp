// A report sent to the stand-in intake through the HTTPS proxy of the client settings.
#include "crash_report/upload.hpp"

#include <gtest/gtest.h>

#include "standin_service/service_process.hpp"
#include "support/connect_proxy.hpp"

namespace velquor::crash_report {
namespace {

// Runs one upload against a local intake and a local proxy. The settings carry the proxy's address
// and the service's CA file, upload_report sends the event, and the test then asks both ends what
// they saw. The answer's status alone would not show which way the request went.
TEST(CrashUpload, AReportReachesTheIntakeThroughTheHttpsProxy) {
  velquor::testing::StandinService service;
  velquor::testing::ConnectProxy proxy;
  auto dsn = parse_dsn("https://37c33f27930fa1e5725176583c486983@" + service.host_port() + "/3");
  ASSERT_TRUE(dsn) << dsn.error();
  ClientSettings settings{.dsn = *dsn, .release = "velquor@0.11.1"};
  settings.https_proxy = proxy.url();
  settings.ca_file = service.ca_file();
  const nlohmann::json event{{"event_id", std::string(32, 'a')},
                             {"timestamp", "2026-03-01T08:15:02Z"},
                             {"level", "fatal"},
                             {"platform", "native"},
                             {"release", "velquor@0.11.1"},
                             {"environment", "production"},
                             {"extra", nlohmann::json::object()}};

  // Only the event is set in the request; no dump is given.
  auto sent = upload_report(settings, UploadRequest{.event_json = event.dump()});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, 200);
  // One CONNECT to the intake's own host and port shows that the upload used the proxy, and used
  // it once.
  EXPECT_EQ(proxy.connects(), std::vector<std::string>{service.host_port()});
  const auto reports = nlohmann::json::parse(service.request("GET", "/__control/crash-reports").body);
  ASSERT_EQ(reports.size(), 1u);
  // The intake lists what it finds wrong with a report, so an empty array means the event passed
  // its checks.
  EXPECT_EQ(reports[0]["problems"], nlohmann::json::array());
}

}  // namespace
}  // namespace velquor::crash_report
