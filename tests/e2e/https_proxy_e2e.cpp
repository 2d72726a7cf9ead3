// The real window behind an office network's HTTPS proxy: with https_proxy pointing at a
// loopback CONNECT proxy (and no no_proxy exceptions), a new user signs in and the expert
// catalogue shows, and the program's requests went through the proxy's tunnels.
#include <gtest/gtest.h>

#include "support/connect_proxy.hpp"
#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_window.hpp"

namespace velquor::testing {
namespace {

using namespace std::chrono_literals;

// The proxy variables are set before the fixture starts the driver and the program, which
// take them over; the test's own control requests to the service go straight to it.
class HttpsProxyE2E : public e2e::AppE2E {
 protected:
  HttpsProxyE2E() : AppE2E("velquor-https-proxy") {}
  ConnectProxy proxy;
  ScopedHttpsProxy through{proxy};
};

TEST_F(HttpsProxyE2E, SignInAndTheExpertCatalogueWorkThroughTheProxy) {
  sign_in_through_the_page();
  close_expert_introduction();
  // The sidebar's expert page lists the catalogue that came from the service.
  ASSERT_TRUE(e2e::press(*session, {"button", "专家"}));
  EXPECT_EQ(wait_for("return document.body.innerText.includes('PPT设计师') ? true : null;"), true);

  const auto connects = proxy.connects();
  ASSERT_FALSE(connects.empty()) << "nothing went through the proxy";
  for (const auto& target : connects) EXPECT_EQ(target, service.host_port());
  // Those requests were the program's: the sign-in and the catalogue reached the service.
  bool signed_in = false, listed = false;
  for (const auto& r : service.requests()) {
    const std::string path = r["path"];
    signed_in = signed_in || path.starts_with("/api/auth/tokens");
    listed = listed || path.starts_with("/api/experts");
  }
  EXPECT_TRUE(signed_in && listed) << service.requests().dump();
}

}  // namespace
}  // namespace velquor::testing
