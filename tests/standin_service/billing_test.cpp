// The stand-in service's paid side: orders through their payment pages to delivery, the
// order window on the stand-in clock, redemption codes, the ledger and the controls.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "standin_service/service_process.hpp"

namespace velquor::testing {
namespace {

using nlohmann::json;

class BillingTest : public StandinServiceSuite {
 protected:
  static constexpr const char* kPhone = "13800138000";
  std::string bearer_;

  // The base must run first, since service_ is used right after it. The clock comes before any
  // order, because the reduced first-purchase price depends on the date.
  void SetUp() override {
    StandinServiceSuite::SetUp();
    bearer_ = service_->bearer_header(kPhone);
    // Times of the first-purchase campaign: a fixed day inside it.
    clock({{"now", "2026-06-01T10:00:00+08:00"}});
  }
  // ASSERT leaves only this function, so a test goes on after a failed clock change.
  void clock(const json& body) { ASSERT_EQ(service_->post_json("/__control/clock", body).status, 200); }
  StandinService::Response get(const std::string& path) { return service_->request("GET", path, "", {bearer_}); }
  json get_json(const std::string& path) {
    auto r = get(path);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return json::parse(r.body);
  }
  // In these tests method 1 leads to the /pay/checkout/ page and method 3 to the /pay/wx/ page.
  json order(int product, int method) {
    auto r = service_->post_json(
        "/api/orders",
        {{"product_id", product}, {"payment_method", method}, {"quit_url", ""}, {"return_url", ""}, {"code", ""}},
        {bearer_});
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body);
  }
  // The states seen here are 0 unpaid, 1 paid and awaiting delivery, 2 delivered, 3 failed and 4
  // cancelled or expired. Don't use this for an expired order: that read answers 410 and fails the
  // check in get_json.
  int status_of(const std::string& order_no) { return get_json("/api/orders/" + order_no)["status"]; }
  // The payment URL's path on this service.
  std::string path_of(const json& o) { return o["payment_url"].get<std::string>().substr(service_->origin().size()); }
  int credits() { return get_json("/api/users")["credits"]; }
};

TEST_F(BillingTest, TheCheckoutPageConfirmsAPaymentThatIsDeliveredAfterTheDelay) {
  // A delay far longer than the few requests read between the confirmation and the delivery.
  ASSERT_EQ(service_->post_json("/__control/billing", {{"deliveryDelayMs", 3000}}).status, 200);
  const json o = order(1, 1);
  EXPECT_EQ(o["product_name"], "涡轮加速包");
  EXPECT_EQ(o["price"], 4900);
  EXPECT_EQ(o["payable_amount"], 990);
  // The amounts must add up: 4900 - 3910 = 990.
  EXPECT_EQ(o["discount_amount"], 3910);
  EXPECT_EQ(o["total_koin"], 2000);
  ASSERT_TRUE(path_of(o).starts_with("/pay/checkout/")) << o.dump();
  EXPECT_EQ(status_of(o["order_no"]), 0);

  auto page = service_->request("GET", path_of(o));
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("确认支付"), std::string::npos);
  EXPECT_EQ(service_->request("POST", path_of(o) + "/confirm").status, 200);
  EXPECT_EQ(status_of(o["order_no"]), 1);
  // Read while the order is paid but not delivered. Taken after delivery, the balance would
  // already hold the 2000 credits and the comparison below would fail.
  const int before = credits();
  // The deadline only keeps a stuck delivery from hanging the test; the status check after the
  // loop reports it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (status_of(o["order_no"]) == 1 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(status_of(o["order_no"]), 2);
  EXPECT_EQ(credits(), before + 2000);
  // The first purchase is used up; the ledger and order list show the purchase.
  EXPECT_EQ(order(1, 3)["payable_amount"], 4900);
  EXPECT_EQ(get_json("/api/credits/ledger?page_number=1&page_size=10")["entries"][0]["credits"], 2000);
  const json orders = get_json("/api/orders?page_number=1&page_size=10");
  EXPECT_EQ(orders["total_count"], 2);
  // Lists run newest first: index 0 is the unpaid order made just above to check the full price,
  // and index 1 the delivered one.
  EXPECT_EQ(orders["orders"][1]["status"], 2);
  EXPECT_NE(orders["orders"][1]["paid_at"], "");
}

TEST_F(BillingTest, TheQrPageAndTheControlsMoveOrdersOn) {
  const json wx = order(2, 3);
  ASSERT_TRUE(path_of(wx).starts_with("/pay/wx/")) << wx.dump();
  EXPECT_EQ(service_->request("POST", path_of(wx) + "/cancel").status, 200);
  EXPECT_EQ(status_of(wx["order_no"]), 4);
  // A cancelled order can't be paid any more: 409 rather than 200.
  EXPECT_EQ(service_->request("POST", path_of(wx) + "/confirm").status, 409);

  const json failed = order(2, 1);
  EXPECT_EQ(
      service_->post_json("/__control/orders/" + failed["order_no"].get<std::string>(), {{"action", "fail"}}).status,
      200);
  EXPECT_EQ(status_of(failed["order_no"]), 3);
  EXPECT_EQ(
      service_->post_json("/__control/orders/" + failed["order_no"].get<std::string>(), {{"action", "nope"}}).status,
      400);
}

TEST_F(BillingTest, AnUnpaidOrderExpiresWhenTheClockPassesItsWindow) {
  const json o = order(1, 1);
  // 899 s leaves the order open, and one more second makes 900 s, the 15-minute window.
  clock({{"advance_ms", 899'000}});
  EXPECT_EQ(status_of(o["order_no"]), 0);
  clock({{"advance_ms", 1'000}});
  auto expired = get("/api/orders/" + o["order_no"].get<std::string>());
  EXPECT_EQ(expired.status, 410);
  EXPECT_EQ(json::parse(expired.body)["error"]["code"], "PAYMENT_SESSION_EXPIRED");
  // The list still answers for an expired order and shows it as 4, although reading it alone gives
  // 410.
  EXPECT_EQ(get_json("/api/orders?page_number=1&page_size=10")["orders"][0]["status"], 4);
  EXPECT_EQ(service_->request("POST", path_of(o) + "/confirm").status, 409);
  EXPECT_EQ(get("/api/orders/NOPE").status, 404);
}

TEST_F(BillingTest, ACodeIsRedeemedOnceAndGrowsTheBalance) {
  ASSERT_EQ(service_->post_json("/__control/codes", {{"code", "TEST-300"}, {"credits", 300}}).status, 200);
  const int before = credits();
  auto r = service_->post_json("/api/credits/redemptions", {{"code", "TEST-300"}}, {bearer_});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["redeemed_credits"], 300);
  // The balance in the answer must agree with the user record read next.
  EXPECT_EQ(json::parse(r.body)["balance"], before + 300);
  EXPECT_EQ(credits(), before + 300);
  EXPECT_EQ(get_json("/api/credits/redemptions?page_number=1&page_size=1")["redemption_records"][0]["code"],
            "TEST-300");
  // A used code and an unknown one both give 400; the message identifies the used one.
  auto again = service_->post_json("/api/credits/redemptions", {{"code", "TEST-300"}}, {bearer_});
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(json::parse(again.body)["error"]["message"], "兑换码已被使用");
  EXPECT_EQ(service_->post_json("/api/credits/redemptions", {{"code", "UNKNOWN"}}, {bearer_}).status, 400);
}

TEST_F(BillingTest, EveryRouteNeedsASignedInUserAndPagingIsChecked) {
  for (const char* path : {"/api/credits/ledger?page_number=1&page_size=10", "/api/orders?page_number=1&page_size=10",
                           "/api/credits/benefit-packages?page_number=1&page_size=100"}) {
    // The same path is asked without and then with the bearer, so the 401 can only come from the
    // missing sign-in.
    EXPECT_EQ(service_->request("GET", path).status, 401) << path;
    EXPECT_EQ(get(path).status, 200) << path;
  }
  // Page numbers start at 1.
  EXPECT_EQ(get("/api/credits/ledger?page_number=0&page_size=10").status, 400);
  EXPECT_EQ(service_->request("POST", "/api/users/credit-upgrade-confirmation", "", {bearer_}).status, 204);
  auto bad = service_->post_json("/api/orders", {{"product_id", 9}, {"payment_method", 1}}, {bearer_});
  EXPECT_EQ(bad.status, 400);
}

}  // namespace
}  // namespace velquor::testing
