// The paid side in the real window against the stand-in service: the credit-upgrade notice of
// a new account acknowledged with the service; a plan bought through the pricing page and the
// payment dialog with the user menu's balance grown; and orders paid in their checkout page
// inside the window's frame (the checkout origin is the stand-in's, a deployment value) and
// through the page behind their QR code, each polled by the service to delivery; and a plan
// bought from the settings' points section, after which the points section lists its ledger
// entry and the billing section its order; a code redeemed while the service is slow, whose
// late answer leaves the reopened redemption dialog alone while the credits still count; and a
// redemption the service never answers in time, which fails at its deadline; and the plans of
// the pricing page lined up at the window's main and small sizes.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <thread>

#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"
#include "support/program.hpp"

namespace velquor::testing {
namespace {

using nlohmann::json;

using e2e::kPhone;
using namespace std::chrono_literals;

class BillingE2E : public e2e::AppE2E {
 protected:
  BillingE2E() : AppE2E("velquor-billing") {}

  void SetUp() override {
    AppE2E::SetUp();
    ASSERT_EQ(service.post_json("/__control/billing", {{"deliveryDelayMs", 300}}).status, 200);
  }
  // The keyring outlives the program: the stored login goes, so later suites start signed out.
  void TearDown() override {
    if (session) {
      (void)session->execute_async(
          "const done = arguments[arguments.length - 1];"
          "window.__VELQUOR_BRIDGE__.invoke('auth_clear_token', {}).then(() => done(true), () => done(false));");
    }
    AppE2E::TearDown();
  }

  // The login of a new account stored the way a sign-in stores it; the next start restores it.
  void sign_in_stored() { tokens = AppE2E::sign_in_stored(kPhone, /*credit_upgrade_confirmed=*/false); }
  std::string bearer() const { return "Authorization: Bearer " + tokens["access_token"].get<std::string>(); }
  json order(int product, int method) {
    auto r = service.post_json(
        "/api/orders",
        {{"product_id", product}, {"payment_method", method}, {"quit_url", ""}, {"return_url", ""}, {"code", ""}},
        {bearer()});
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body);
  }
  // Polls the order's status the way the page does until it is `want` (or 20 s passed).
  int poll_until(const std::string& order_no, int want) {
    int status = -1;
    for (int i = 0; i < 200 && status != want; ++i) {
      auto r = service.request("GET", "/api/orders/" + order_no, "", {bearer()});
      if (r.status == 200) status = json::parse(r.body)["status"];
      if (status != want) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return status;
  }
  int credits() { return json::parse(service.request("GET", "/api/users", "", {bearer()}).body)["credits"]; }

  // On the pricing page: "立即购买" on the first plan, then "确认支付" in the payment dialog's
  // checkout frame. Answers the plan's name.
  json buy_in_checkout() {
    const json plan = e2e::wait_for_script(*session, "billing_window.js", json::array({"buy"}));
    EXPECT_TRUE(plan.is_string()) << plan;
    EXPECT_EQ(wait_for("const f = document.querySelector('[role=dialog][aria-label=支付] iframe[title=支付宝支付]');"
                       "return f && f.style.opacity === '1' ? true : null;"),
              true);
    auto frame = session->find("[role=dialog][aria-label=支付] iframe[title=支付宝支付]");
    if (!frame) {
      ADD_FAILURE() << frame.error();
      return plan;
    }
    EXPECT_TRUE(session->switch_to_frame(*frame));
    EXPECT_EQ(wait_for("const b = document.querySelector('button[type=submit]'); return b ? b.textContent : null;"),
              "确认支付");
    EXPECT_TRUE(session->execute("document.querySelector('button[type=submit]').click(); return true;"));
    EXPECT_TRUE(session->switch_to_parent_frame());
    return plan;
  }

  // The redemption dialog as billing_redeem.js reads it (null while it is closed).
  json redeem_dialog() {
    auto r = session->execute(e2e::page_script("billing_redeem.js"));
    return r ? *r : json();
  }
  void open_pricing_page() {
    ASSERT_TRUE(e2e::press_to_open(*session, {"button", "打开用户菜单"}, "[role=menu]", std::chrono::seconds(30)));
    ASSERT_TRUE(e2e::press(*session, {"[role=menuitem]", "获取更多积分"}));
  }
  // On the pricing page: opens the redemption dialog and submits `code` as typed into its field.
  void submit_code(const std::string& code) {
    ASSERT_TRUE(e2e::press(*session, {"button", "兑换积分"}));
    ASSERT_TRUE(e2e::opened_inside_window(*session, "[role=dialog][aria-label=积分兑换]"));
    ASSERT_TRUE(e2e::press(*session, {"input", "", "[role=dialog][aria-label=积分兑换]"}));
    ASSERT_TRUE(session->keys(code));
    ASSERT_TRUE(e2e::press(*session, {"button", "立即兑换", "[role=dialog][aria-label=积分兑换]"}));
  }

  json tokens;
};

// The signed-in view shows once before the engine restarts and again after it: the notice is
// acknowledged only by the user, never by the first showing going away.
TEST_F(BillingE2E, TheCreditUpgradeNoticeIsAcknowledgedWithTheService) {
  sign_in_stored();
  // "我已知晓" is pressed in whichever showing is there (the press finds it again each time).
  ASSERT_TRUE(e2e::acknowledge_credit_notice(*session));
  // The confirmation reaches the service after the notice closed.
  const auto confirmations = [this] {
    return service.counters().value("POST /api/users/credit-upgrade-confirmation", 0);
  };
  for (int i = 0; i < 100 && confirmations() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(confirmations(), 1);
  EXPECT_EQ(e2e::wait_for_script(*session, "credit_notice.js", json::array({"gone"})), true);
}

TEST_F(BillingE2E, AnOrderIsPaidInsideTheCheckoutFrameAndThroughItsQrAddress) {
  sign_in_stored();
  const int before = credits();

  // The embedded channel: the checkout page loads in the window's sandboxed frame and its
  // "确认支付" pays the order, which is then delivered.
  const json alipay = order(1, 1);
  const std::string url = alipay["payment_url"];
  ASSERT_TRUE(url.starts_with(service.origin() + "/pay/checkout/")) << url;
  auto framed = session->execute_async(e2e::page_script("billing_checkout_frame.js"), json::array({url}));
  ASSERT_TRUE(framed) << framed.error();
  ASSERT_EQ((*framed)["loaded"], true) << framed->dump();
  auto frame = session->find("[data-testid=checkout-frame]");
  ASSERT_TRUE(frame) << frame.error();
  ASSERT_TRUE(session->switch_to_frame(*frame));
  EXPECT_EQ(wait_for("const b = document.querySelector('button[type=submit]'); return b ? b.textContent : null;"),
            "确认支付");
  click("button[type=submit]");
  ASSERT_TRUE(session->switch_to_parent_frame());
  EXPECT_EQ(poll_until(alipay["order_no"], 2), 2);
  EXPECT_EQ(credits(), before + 2000);

  // The QR channel: its address is a page of the checkout origin; opening it and confirming
  // pays the order.
  const json wechat = order(2, 3);
  const std::string qr = wechat["payment_url"];
  ASSERT_TRUE(qr.starts_with(service.origin() + "/pay/wx/")) << qr;
  auto scanned = service.request("GET", qr);
  EXPECT_EQ(scanned.status, 200);
  EXPECT_NE(scanned.body.find("确认支付"), std::string::npos);
  EXPECT_EQ(service.request("POST", qr + "/confirm").status, 200);
  EXPECT_EQ(poll_until(wechat["order_no"], 2), 2);
  EXPECT_EQ(credits(), before + 2000 + 6000);

  // An order left unpaid expires with the stand-in clock.
  const json unpaid = order(1, 1);
  ASSERT_EQ(service.post_json("/__control/clock", {{"advance_ms", 900'000}}).status, 200);
  EXPECT_EQ(service.request("GET", "/api/orders/" + unpaid["order_no"].get<std::string>(), "", {bearer()}).status, 410);
}

// A purchase as a user makes it: the pricing page from the user menu, "立即购买", "确认支付"
// pressed in the checkout page inside the payment dialog's frame, the dialog following the
// order to "购买成功", and the balance in the user menu grown by the plan's credits.
TEST_F(BillingE2E, APlanBoughtThroughThePricingPageGrowsTheBalanceInTheUserMenu) {
  sign_in_stored();
  // The notice may be drawn again while the engine restarts: it is closed as it shows.
  ASSERT_TRUE(e2e::acknowledge_credit_notice(*session));
  ASSERT_EQ(wait_for("return document.querySelector('[role=dialog]') ? null : true;"), true);
  const auto page = [this](const std::string& what) {
    return e2e::wait_for_script(*session, "billing_window.js", json::array({what}));
  };
  const auto press = [this](const std::string& name) {
    return e2e::wait_for_script(*session, "task_flow_press.js", json::array({name})) == true;
  };

  ASSERT_TRUE(e2e::press_to_open(*session, {"button", "打开用户菜单"}, "[role=menu]", std::chrono::seconds(30)));
  const json before = page("balance");
  ASSERT_TRUE(before.is_number()) << before;
  EXPECT_EQ(before.get<int>(), credits());
  ASSERT_TRUE(e2e::press(*session, {"[role=menuitem]", "获取更多积分"}));
  ASSERT_TRUE(wait_for("return document.body.innerText.includes('选择你的万事加速计划') ? true : null;").is_boolean());

  const json plan = buy_in_checkout();
  ASSERT_FALSE(HasFailure());

  // The page polls the order to paid and then to delivered.
  const json delivered = page("delivered");
  ASSERT_TRUE(delivered.is_number()) << plan;
  EXPECT_GT(delivered.get<int>(), 0);
  EXPECT_EQ(credits(), before.get<int>() + delivered.get<int>());
  ASSERT_TRUE(press("完成"));
  ASSERT_EQ(wait_for("return document.querySelector('[role=dialog][aria-label=支付]') ? null : true;"), true);
  ASSERT_TRUE(press("返回"));
  ASSERT_TRUE(e2e::press_to_open(*session, {"button", "打开用户菜单"}, "[role=menu]", std::chrono::seconds(30)));
  const int want = before.get<int>() + delivered.get<int>();
  EXPECT_EQ(e2e::wait_for_script(*session, "billing_window.js", json::array({"balance", want})), true)
      << "the user menu shows " << page("balance") << ", not " << want;
}

// The settings first show the new account's one ledger line and no order; "获取更多积分" in the
// points section leads to the pricing page, and after the purchase "返回" leads back to the
// settings, where the ledger lists the purchase's credits and the billing table the paid
// order, as the service records them.
TEST_F(BillingE2E, APurchaseFromTheSettingsIsListedInThePointsAndBillingSections) {
  sign_in_stored();
  ASSERT_TRUE(e2e::acknowledge_credit_notice(*session));
  const auto press = [this](const std::string& name, const std::string& within = "") {
    return e2e::wait_for_script(*session, "task_flow_press.js",
                                json::array({name, within.empty() ? json() : json(within)})) == true;
  };
  const auto table_has = [this](const std::string& table, const json& cells) {
    return e2e::wait_for_script(*session, "settings_table_rows.js", json::array({table, cells})) == true;
  };
  const auto rows = [this](const std::string& table) {
    auto r = session->execute(e2e::page_script("settings_table_rows.js"), json::array({table}));
    return r ? *r : json();
  };
  const std::string points = "section[aria-labelledby=points-heading]";

  ASSERT_TRUE(e2e::press_to_open(*session, {"button", "打开用户菜单"}, "[role=menu]", std::chrono::seconds(30)));
  ASSERT_TRUE(e2e::press(*session, {"[role=menuitem]", "设置"}));
  ASSERT_TRUE(press("积分", "nav[aria-label=设置]"));
  ASSERT_TRUE(table_has("积分明细", {"注册赠送"})) << rows("积分明细");
  ASSERT_TRUE(press("账单", "nav[aria-label=设置]"));
  ASSERT_TRUE(table_has("账单", {"暂无订单记录"})) << rows("账单");

  ASSERT_TRUE(press("获取更多积分", points));
  ASSERT_TRUE(wait_for("return document.body.innerText.includes('选择你的万事加速计划') ? true : null;").is_boolean());
  const json plan = buy_in_checkout();
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(e2e::wait_for_script(*session, "billing_window.js", json::array({"delivered"})).is_number());
  ASSERT_TRUE(press("完成"));
  ASSERT_TRUE(press("返回"));
  ASSERT_EQ(wait_for("return document.querySelector('section[aria-labelledby=points-heading]') ? true : null;"), true);

  // What the service recorded for the purchase.
  const auto listed = service.request("GET", "/api/orders?page_number=1&page_size=10", "", {bearer()});
  ASSERT_EQ(listed.status, 200) << listed.body;
  const json orders = json::parse(listed.body)["orders"];
  ASSERT_EQ(orders.size(), 1u) << listed.body;
  const json& bought = orders[0];
  ASSERT_EQ(bought["status"], 2) << listed.body;
  const std::string name = bought["product_name"];
  const int granted = bought["total_koin"];
  const auto grouped = [](int n) {
    // Thousands separated by commas, built from the right.
    const std::string digits = std::to_string(n);
    std::string shown;
    for (std::size_t i = 0; i < digits.size(); ++i) {
      if (i > 0 && (digits.size() - i) % 3 == 0) shown += ',';
      shown += digits[i];
    }
    return shown;
  };

  EXPECT_TRUE(table_has("积分明细", {"购买" + name, "+" + grouped(granted)})) << rows("积分明细");
  EXPECT_TRUE(table_has("积分明细", {"注册赠送"})) << rows("积分明细");
  ASSERT_TRUE(press("账单", "nav[aria-label=设置]"));
  EXPECT_TRUE(table_has("账单", {bought["order_no"].get<std::string>(), name, grouped(granted), "已完成"}))
      << rows("账单");
  EXPECT_EQ(rows("账单").size(), 1u) << rows("账单");
}

// A person submits a code while the service is slow, closes the dialog and opens it again: the
// reopened dialog is a fresh form. The first answer, landing while the fresh form's own code is
// being redeemed, changes nothing in it; the fresh form gets its own answer; both codes' credits
// count in the user menu's balance.
TEST_F(BillingE2E, ALateRedemptionAnswerLeavesTheReopenedDialogAlone) {
  sign_in_stored();
  ASSERT_TRUE(e2e::acknowledge_credit_notice(*session));
  ASSERT_EQ(wait_for("return document.querySelector('[role=dialog]') ? null : true;"), true);
  ASSERT_EQ(service.post_json("/__control/codes", {{"code", "SLOW100"}, {"credits", 100}}).status, 200);
  ASSERT_EQ(service.post_json("/__control/codes", {{"code", "FRESH300"}, {"credits", 300}}).status, 200);
  // The first redemption is answered after 4 s, the second after 20 s.
  for (int delay : {4000, 20000}) {
    ASSERT_EQ(service
                  .post_json("/__control/slow",
                             {{"method", "POST"}, {"path", "/api/credits/redemptions"}, {"delay_ms", delay}})
                  .status,
              200);
  }
  const int before = credits();
  const auto redeemed_at_service = [this] { return service.counters().value("POST /api/credits/redemptions", 0); };

  open_pricing_page();
  submit_code("SLOW100");
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(redeem_dialog()["submit"], "兑换中") << redeem_dialog();
  ASSERT_TRUE(e2e::press(*session, {"button", "关闭积分兑换"}));
  ASSERT_EQ(wait_for("return document.querySelector('[role=dialog][aria-label=积分兑换]') ? null : true;"), true);

  submit_code("FRESH300");
  ASSERT_FALSE(HasFailure());
  // The first answer reaches the page: the service granted its credits and the page reads the
  // account again for the balance.
  for (int i = 0; i < 100 && credits() != before + 100; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(credits(), before + 100);
  const int reads = service.counters().value("GET /api/users", 0);
  for (int i = 0; i < 100 && service.counters().value("GET /api/users", 0) == reads; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(redeemed_at_service(), 2);
  std::filesystem::create_directories(e2e::screenshot_dir());
  (void)session->screenshot(e2e::screenshot_dir() / "billing-late-redemption.png");
  EXPECT_EQ(redeem_dialog(), json({{"code", "FRESH300"},
                                   {"fieldDisabled", true},
                                   {"submit", "兑换中"},
                                   {"alert", nullptr},
                                   {"success", nullptr}}));

  // The fresh form's own answer.
  EXPECT_EQ(
      wait_for("const d = document.querySelector('[role=dialog][aria-label=积分兑换]');"
               "const p = d && Array.from(d.querySelectorAll('p')).find((p) => p.textContent.includes('积分已到账'));"
               "return p ? p.textContent.trim() : null;"),
      "300 积分已到账");
  EXPECT_EQ(credits(), before + 400);
  ASSERT_TRUE(e2e::press(*session, {"button", "完成"}));
  ASSERT_TRUE(e2e::press(*session, {"button", "返回"}));
  ASSERT_TRUE(e2e::press_to_open(*session, {"button", "打开用户菜单"}, "[role=menu]", std::chrono::seconds(30)));
  EXPECT_EQ(e2e::wait_for_script(*session, "billing_window.js", json::array({"balance", before + 400})), true);
}

// The service takes a redemption and does not answer for two minutes: the dialog gives up at
// the request's deadline with the connection failure, and the same form redeems another code.
TEST_F(BillingE2E, ARedemptionTheServiceDoesNotAnswerFailsAtTheDeadlineAndTheFormGoesOn) {
  sign_in_stored();
  ASSERT_TRUE(e2e::acknowledge_credit_notice(*session));
  ASSERT_EQ(wait_for("return document.querySelector('[role=dialog]') ? null : true;"), true);
  ASSERT_EQ(service.post_json("/__control/codes", {{"code", "STUCK100"}, {"credits", 100}}).status, 200);
  ASSERT_EQ(service.post_json("/__control/codes", {{"code", "NEXT300"}, {"credits", 300}}).status, 200);
  ASSERT_EQ(
      service
          .post_json("/__control/slow",
                     {{"method", "POST"}, {"path", "/api/credits/redemptions"}, {"count", 1}, {"delay_ms", 120000}})
          .status,
      200);

  open_pricing_page();
  submit_code("STUCK100");
  ASSERT_FALSE(HasFailure());
  const auto pressed = std::chrono::steady_clock::now();
  EXPECT_EQ(redeem_dialog()["submit"], "兑换中") << redeem_dialog();
  // The form is back with the connection failure as its toast.
  EXPECT_EQ(
      wait_for("const d = document.querySelector('[role=dialog][aria-label=积分兑换] button[type=submit]');"
               "const t = Array.from(document.querySelectorAll('[data-testid=toast]'), (t) => t.textContent.trim());"
               "return d && d.textContent.trim() === '立即兑换' ? t : null;",
               60s),
      json::array({"兑换失败，请检查网络连接"}));
  const auto waited = std::chrono::steady_clock::now() - pressed;
  EXPECT_LT(waited, 40s) << "the dialog waited past the deadline";
  std::filesystem::create_directories(e2e::screenshot_dir());
  (void)session->screenshot(e2e::screenshot_dir() / "billing-redemption-deadline.png");
  EXPECT_EQ(redeem_dialog(), json({{"code", "STUCK100"},
                                   {"fieldDisabled", false},
                                   {"submit", "立即兑换"},
                                   {"alert", nullptr},
                                   {"success", nullptr}}));

  // Another code in the same form.
  ASSERT_TRUE(e2e::press(*session, {"input", "", "[role=dialog][aria-label=积分兑换]"}));
  std::string erase;
  for (int i = 0; i < 8; ++i) erase += e2e::kBackspace;
  ASSERT_TRUE(session->keys(erase + "NEXT300"));
  ASSERT_TRUE(e2e::press(*session, {"button", "立即兑换", "[role=dialog][aria-label=积分兑换]"}));
  EXPECT_EQ(
      wait_for("const d = document.querySelector('[role=dialog][aria-label=积分兑换]');"
               "const p = d && Array.from(d.querySelectorAll('p')).find((p) => p.textContent.includes('积分已到账'));"
               "return p ? p.textContent.trim() : null;"),
      "300 积分已到账");
}

// The service answers the user record with something that is not one (null, {}, []) while the
// program starts and the pricing page loads its plans: the plans keep the first-purchase price
// of the user record the program kept, never the full price as if the offer were used up.
TEST_F(BillingE2E, PlansFromAUserRecordAnswerThatIsNotOneKeepTheFirstPurchasePrice) {
  sign_in_stored();
  ASSERT_TRUE(e2e::acknowledge_credit_notice(*session));
  ASSERT_EQ(wait_for("return document.querySelector('[role=dialog]') ? null : true;"), true);
  std::filesystem::create_directories(e2e::screenshot_dir());
  const std::array<json, 3> bodies{json(nullptr), json::object(), json::array()};
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const json& body = bodies[i];
    SCOPED_TRACE(body.dump());
    e2e::clear_screenshot_source();
    session.reset();
    ASSERT_TRUE(wait_for_no_visible_window("Velquor"));
    ASSERT_EQ(
        service
            .post_json("/__control/answer",
                       {{"method", "GET"}, {"path", "/api/users"}, {"count", 20}, {"kind", "json"}, {"body", body}})
            .status,
        200);
    start_program();
    ASSERT_TRUE(wait_for_test_id("main-view"));
    open_pricing_page();
    const json pricing = e2e::wait_for_script(*session, "billing_pricing_state.js", json::array());
    ASSERT_TRUE(pricing.is_object()) << "no plans";
    (void)session->screenshot(e2e::screenshot_dir() / ("pricing-user-record-" + std::to_string(i) + ".png"));
    const std::string turbo = pricing["cards"].value("涡轮加速包", "");
    EXPECT_NE(turbo.find("¥9.9"), std::string::npos) << turbo;
    EXPECT_NE(turbo.find("限时首购"), std::string::npos) << turbo;
    EXPECT_NE(turbo.find("原价"), std::string::npos) << turbo;
    EXPECT_EQ(pricing["failed"], false) << pricing;
    // The answers the service was told to give and the page did not ask for go unused.
    for (int i = 0; i < 25; ++i) {
      const auto drained = service.request("GET", "/api/users", "", {bearer()});
      if (drained.status == 200 && json::parse(drained.body).is_object() &&
          json::parse(drained.body).contains("username"))
        break;
    }
  }
}

// The plans show; then a reload of them fails (after an order was paid the page reloads the
// plans, and the service answers a gateway's page or cuts the connection): the plans stay, with
// a quiet note that they may be out of date.
TEST_F(BillingE2E, APlanReloadThatFailsKeepsThePlansWithAQuietNote) {
  // The credits arrive only much later: the reload after the payment is the one that fails.
  ASSERT_EQ(service.post_json("/__control/billing", {{"deliveryDelayMs", 600000}}).status, 200);
  sign_in_stored();
  ASSERT_TRUE(e2e::acknowledge_credit_notice(*session));
  ASSERT_EQ(wait_for("return document.querySelector('[role=dialog]') ? null : true;"), true);
  std::filesystem::create_directories(e2e::screenshot_dir());
  for (const char* kind : {"html", "cut"}) {
    SCOPED_TRACE(kind);
    restart_program();
    ASSERT_TRUE(wait_for_test_id("main-view"));
    open_pricing_page();
    const json before = e2e::wait_for_script(*session, "billing_pricing_state.js", json::array());
    ASSERT_TRUE(before.is_object()) << "no plans";
    ASSERT_EQ(before["note"], nullptr) << before;
    ASSERT_EQ(
        service.post_json("/__control/answer", {{"method", "GET"}, {"path", "/api/users"}, {"kind", kind}}).status,
        200);
    buy_in_checkout();
    ASSERT_FALSE(HasFailure());
    const json after = e2e::wait_for_script(*session, "billing_pricing_state.js", json::array({"note"}), 60s);
    (void)session->screenshot(e2e::screenshot_dir() / ("pricing-reload-failed-" + std::string(kind) + ".png"));
    ASSERT_TRUE(after.is_object()) << "no note after the failed reload";
    EXPECT_EQ(after["note"], "套餐信息可能不是最新的") << after;
    EXPECT_EQ(after["cards"], before["cards"]) << after;
    EXPECT_EQ(after["failed"], false) << after;
  }
}

// The bill lists orders in each status. At the program's own 1200 × 720 every column of the
// table reads whole and the card does not scroll sideways; at the smallest window the order
// number gives way and the status stays in view.
TEST_F(BillingE2E, TheBillReadsWholeAtTheMainSizeAndKeepsItsStatusInViewWhenSmall) {
  ASSERT_EQ(service.post_json("/__control/billing", {{"deliveryDelayMs", 600000}}).status, 200);
  sign_in_stored();
  ASSERT_TRUE(e2e::acknowledge_credit_notice(*session));
  ASSERT_EQ(wait_for("return document.querySelector('[role=dialog]') ? null : true;"), true);
  const std::string waiting = order(1, 1)["order_no"];
  const std::string delivering = order(2, 1)["order_no"];
  const std::string done = order(2, 3)["order_no"];
  for (const auto& [order_no, action] :
       {std::pair{delivering, "pay"}, std::pair{done, "pay"}, std::pair{done, "deliver"}}) {
    ASSERT_EQ(service.post_json("/__control/orders/" + order_no, {{"action", action}}).status, 200) << action;
  }
  (void)waiting;
  ASSERT_TRUE(e2e::press_to_open(*session, {"button", "打开用户菜单"}, "[role=menu]", std::chrono::seconds(30)));
  ASSERT_TRUE(e2e::press(*session, {"[role=menuitem]", "设置"}));
  ASSERT_EQ(e2e::wait_for_script(*session, "task_flow_press.js", json::array({"账单", "nav[aria-label=设置]"})), true);
  std::filesystem::create_directories(e2e::screenshot_dir());

  ASSERT_TRUE(e2e::resize_window(*session, e2e::WindowSize{1200, 720}));
  const json main = e2e::wait_for_script(*session, "billing_table_fit.js", json::array({3}));
  (void)session->screenshot(e2e::screenshot_dir() / "billing-table-1200x720.png");
  ASSERT_TRUE(main.is_object()) << "the bill does not list the three orders";
  EXPECT_EQ(main["cut"], json::array()) << main;
  EXPECT_EQ(main["sideways"], false) << main;
  EXPECT_EQ(main["statuses"], json::array({"已完成", "积分发放中", "待支付"})) << main;

  ASSERT_TRUE(e2e::resize_window(*session, e2e::WindowSize{760, 540}));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const json small = e2e::wait_for_script(*session, "billing_table_fit.js", json::array({3}));
  (void)session->screenshot(e2e::screenshot_dir() / "billing-table-760x540.png");
  ASSERT_TRUE(small.is_object());
  EXPECT_EQ(small["statusShown"], true) << small;
  for (const auto& text : small["cut"]) {
    EXPECT_NE(text.get<std::string>().find("VQ"), std::string::npos)
        << "more than the order number gives way: " << small;
  }
}

// The pricing page at the main size and at the two small ones a person may give the window:
// the three plans' prices stand on one line and their buttons on another, and no line of a
// card's text holds a single character left over from the line above.
TEST_F(BillingE2E, ThePlansLineUpAtEveryWindowSize) {
  sign_in_stored();
  ASSERT_TRUE(e2e::acknowledge_credit_notice(*session));
  ASSERT_EQ(wait_for("return document.querySelector('[role=dialog]') ? null : true;"), true);
  open_pricing_page();
  std::filesystem::create_directories(e2e::screenshot_dir());
  for (const e2e::WindowSize size :
       {e2e::WindowSize{1200, 720}, e2e::WindowSize{900, 600}, e2e::WindowSize{760, 540}}) {
    const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
    SCOPED_TRACE(name);
    ASSERT_TRUE(e2e::resize_window(*session, size));
    const json layout = e2e::wait_for_script(*session, "billing_plan_layout.js", json::array());
    ASSERT_TRUE(layout.is_object()) << layout;
    (void)session->screenshot(e2e::screenshot_dir() / ("pricing-plans-" + name + ".png"));
    ASSERT_EQ(layout["prices"].size(), 3u) << layout;
    for (const char* row : {"prices", "buttons"}) {
      const auto& tops = layout[row];
      EXPECT_EQ(tops[0], tops[1]) << row << " " << layout;
      EXPECT_EQ(tops[1], tops[2]) << row << " " << layout;
    }
    EXPECT_EQ(layout["lone"], json::array()) << layout;
  }
}

}  // namespace
}  // namespace velquor::testing
