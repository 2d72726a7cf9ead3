import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiError, type UserRecord } from "../account/api-client";
import { buildPlanCatalog, isAcceptedPaymentUrl, type PaidFeatureApi, PaidFeatureGateway } from "./paid-gateway";
import {
  formatExactPrice,
  formatLedgerTime,
  formatPaidFeatureDate,
  formatPrice,
  maskPhoneNumber,
  normalizeServiceTime,
} from "./paid-model";

const CHECKOUT = "https://pay.example.test:8443";
const PAGE = "velquor://localhost";

function fakeApi(overrides: Partial<PaidFeatureApi> = {}): PaidFeatureApi & { calls: string[] } {
  const calls: string[] = [];
  const user: UserRecord = {
    username: "u",
    credits: 2000,
    used_credits: 0,
    total_credits: 2000,
    is_first_purchase_discount: true,
  };
  const api: PaidFeatureApi = {
    getUser: async () => ({ ...user }),
    confirmCreditUpgrade: async () => undefined,
    createRedemption: async () => ({ redeemed_credits: 100, balance: 2100 }),
    getRedemptions: async () => ({ redemption_records: [] }),
    getCreditLedger: async () => ({ entries: [], total_count: 0, page_number: 1, page_size: 10 }),
    getBenefitPackages: async () => ({ items: [], total_count: 0, page_number: 1, page_size: 100 }),
    createOrder: async () => ({
      order_no: "N1",
      product_name: "涡轮加速包",
      price: 4900,
      payable_amount: 990,
      discount_amount: 3910,
      total_koin: 2000,
      payment_url: `${CHECKOUT}/pay/checkout/N1`,
    }),
    getOrders: async () => ({ orders: [], total_count: 0, page_number: 1 }),
    getOrderStatus: async (_t, orderNo) => ({ order_no: orderNo, status: 0 }),
    ...overrides,
  };
  const wrapped = Object.fromEntries(
    Object.entries(api).map(([key, fn]) => [
      key,
      (...args: unknown[]) => {
        calls.push(key);
        return (fn as (...a: unknown[]) => unknown)(...args);
      },
    ]),
  ) as unknown as PaidFeatureApi;
  return Object.assign(wrapped, { calls });
}

function gatewayWith(api: PaidFeatureApi, now = Date.parse("2026-06-01T12:00:00+08:00")) {
  const encoded: string[] = [];
  const gateway = new PaidFeatureGateway({
    getToken: () => "token",
    api,
    now: () => now,
    encodeQrCode: async (text) => {
      encoded.push(text);
      return "data:image/png;base64,QR";
    },
    checkoutOrigin: () => CHECKOUT,
    pageOrigin: () => PAGE,
  });
  return { gateway, encoded };
}

describe("plan catalogue and the first-purchase campaign", () => {
  it.each([
    { now: "2026-12-31T23:59:59+08:00", flag: true, price: 990, original: 4900, badge: "限时首购" },
    { now: "2027-01-01T00:00:00+08:00", flag: true, price: 4900, original: null, badge: null },
    { now: "2026-12-31T15:59:59Z", flag: true, price: 990, original: 4900, badge: "限时首购" },
    { now: "2026-06-01T00:00:00+08:00", flag: false, price: 4900, original: null, badge: null },
  ])("at $now with the flag $flag turbo costs $price", ({ now, flag, price, original, badge }) => {
    const { plans } = buildPlanCatalog(flag, Date.parse(now));
    expect(plans.map((p) => p.id)).toEqual(["experience", "turbo", "rocket"]);
    const turbo = plans[1]!;
    expect(turbo.price?.amountMinor).toBe(price);
    expect(turbo.originalPrice?.amountMinor ?? null).toBe(original);
    expect(turbo.badge).toBe(badge);
    expect(plans[0]).toMatchObject({ price: null, purchasable: false, grantedCredits: 2000 });
    expect(plans[2]).toMatchObject({ price: { amountMinor: 13900 }, originalPrice: null, grantedCredits: 6000 });
  });

  it("the gateway builds the catalogue with its clock and hands out copies", async () => {
    const api = fakeApi();
    const { gateway } = gatewayWith(api, Date.parse("2027-01-01T00:00:00+08:00"));
    const first = await gateway.getCatalog();
    const turbo = first.plans[1]!;
    expect(turbo.price?.amountMinor).toBe(4900);
    turbo.features.push("changed");
    turbo.price!.amountMinor = 1;
    const again = (await gateway.getCatalog()).plans[1]!;
    expect(again.features).not.toContain("changed");
    expect(again.price?.amountMinor).toBe(4900);
  });
});

describe("plans from a user record answer that is not one", () => {
  const kept: UserRecord = { username: "u", is_first_purchase_discount: true };
  it.each([
    ["null", null],
    ["an empty object", {}],
    ["an empty list", []],
  ])(
    "an answer of %s takes the first-purchase price from the kept record, or fails without one",
    async (_n, answer) => {
      const api = fakeApi({ getUser: async () => answer as unknown as UserRecord });
      const now = () => Date.parse("2026-06-01T12:00:00+08:00");
      const withKept = new PaidFeatureGateway({ getToken: () => "token", api, now, keptUser: () => kept });
      const turbo = (await withKept.getCatalog()).plans[1]!;
      expect([turbo.price?.amountMinor, turbo.originalPrice?.amountMinor, turbo.badge]).toEqual([
        990,
        4900,
        "限时首购",
      ]);

      const alone = new PaidFeatureGateway({ getToken: () => "token", api, now, keptUser: () => null });
      await expect(alone.getCatalog()).rejects.toMatchObject({ name: "ApiError", status: 502 });
    },
  );
});

describe("service numbers, times and formatting", () => {
  it.each([
    ["2025.03.04 05:06", "2025-03-04T05:06:00+08:00"],
    ["2025-03-04 05:06:07", "2025-03-04T05:06:07+08:00"],
    ["2025-03-04T05:06:07Z", "2025-03-04T05:06:07Z"],
  ])("normalizeServiceTime(%s)", (input, output) => {
    expect(normalizeServiceTime(input)).toBe(output);
  });

  it.each([
    [990, "¥9.9", "¥9.90"],
    [4900, "¥49", "¥49.00"],
    [13900, "¥139", "¥139.00"],
    [1, "¥0.01", "¥0.01"],
    [10, "¥0.1", "¥0.10"],
    [123456, "¥1,234.56", "¥1,234.56"],
    [-3910, "-¥39.1", "-¥39.10"],
  ])("%i fen is %s and exactly %s", (fen, price, exact) => {
    expect(formatPrice({ currency: "CNY", amountMinor: fen })).toBe(price);
    expect(formatExactPrice({ currency: "CNY", amountMinor: fen })).toBe(exact);
  });

  it("dates are written in the asked time zone whatever the machine's", () => {
    const at = "2026-01-05T09:30:15+08:00";
    expect(formatLedgerTime(at, { timeZone: "Asia/Shanghai" })).toBe("2026.01.05   09:30");
    expect(formatPaidFeatureDate(at, { timeZone: "Asia/Shanghai", withSeconds: true })).toBe("2026-01-05 09:30:15");
    expect(formatPaidFeatureDate(at, { timeZone: "UTC" })).toBe("2026-01-05 01:30");
    expect(() => formatPaidFeatureDate("soon")).toThrow("Invalid paid feature date");
  });

  it.each([
    ["138 0013 8000", "138****8000"],
    ["123456", "当前账号"],
    [undefined, "当前账号"],
  ])("maskPhoneNumber(%s)", (phone, masked) => {
    expect(maskPhoneNumber(phone)).toBe(masked);
  });

  it.each([
    [-1, "total_koin must be a non-negative safe integer"],
    [1.5, "total_koin must be a non-negative safe integer"],
    [2 ** 53, "total_koin must be a non-negative safe integer"],
  ])("an order answer with total_koin %s is refused", async (value, message) => {
    const api = fakeApi({
      getOrders: async () => ({
        orders: [
          { order_no: "A", product_name: "涡轮加速包", total_koin: value, paid_amount: 1, status: 2, paid_at: "" },
        ],
        total_count: 1,
        page_number: 1,
      }),
    });
    await expect(gatewayWith(api).gateway.getOrders({ page: 1, pageSize: 10 })).rejects.toThrow(
      new RangeError(message),
    );
  });

  it.each([
    ["a ledger entry without created_at", "ledger", { type: "x", credits: 1 }, "created_at must be a service time"],
    ["a ledger entry at 'yesterday'", "ledger", { type: "x", credits: 1, created_at: "yesterday" }, "created_at"],
    [
      "a package with expires_at null",
      "packages",
      { credits: 1, used_credits: 0, total_credits: 1, expires_at: null },
      "expires_at must be a service time",
    ],
    [
      "an order paid at 'soon'",
      "orders",
      { order_no: "A", product_name: "涡轮加速包", total_koin: 1, paid_amount: 1, status: 2, paid_at: "soon" },
      "paid_at must be a service time",
    ],
  ] as const)("%s fails its page load", async (_name, kind, record, message) => {
    const paging = { total_count: 1, page_number: 1, page_size: 10 };
    const api = fakeApi({
      getCreditLedger: async () => ({ entries: [record], ...paging }),
      getBenefitPackages: async () => ({ items: [record], ...paging }),
      getOrders: async () => ({ orders: [record], ...paging }),
    });
    const { gateway } = gatewayWith(api);
    const query = { page: 1, pageSize: 10 };
    const load =
      kind === "ledger"
        ? gateway.getCreditTransactions(query)
        : kind === "packages"
          ? gateway.getBenefitPackages(query)
          : gateway.getOrders(query);
    await expect(load).rejects.toThrow(RangeError);
    await expect(load).rejects.toThrow(message);
  });

  it("an order not paid yet has no time", async () => {
    const order = { order_no: "A", product_name: "涡轮加速包", total_koin: 1, paid_amount: 1, status: 0 };
    const api = fakeApi({
      getOrders: async () => ({
        orders: [{ ...order, paid_at: null }, { ...order, paid_at: "" }, order],
        total_count: 3,
        page_number: 1,
      }),
    });
    const page = await gatewayWith(api).gateway.getOrders({ page: 1, pageSize: 10 });
    expect(page.items.map((o) => o.paidAt)).toEqual([null, null, null]);
  });

  it("an order whose status is no integer reads as closed, and the rest of the page shows", async () => {
    const order = { product_name: "涡轮加速包", total_koin: 1, paid_amount: 1, paid_at: "" };
    const api = fakeApi({
      getOrders: async () => ({
        orders: [
          { ...order, order_no: "A", status: 2 },
          { ...order, order_no: "B", status: 1.5 },
          { ...order, order_no: "C", status: "1" },
          { ...order, order_no: "D" },
          { ...order, order_no: "E", status: 0 },
        ],
        total_count: 5,
        page_number: 1,
      }),
    });
    const page = await gatewayWith(api).gateway.getOrders({ page: 1, pageSize: 10 });
    expect(page.items.map((o) => [o.orderNo, o.status])).toEqual([
      ["A", "completed"],
      ["B", "closed"],
      ["C", "closed"],
      ["D", "closed"],
      ["E", "created"],
    ]);
  });

  it("ledger lines: empty type is 积分变动, equal lines on different positions get different ids", async () => {
    const entry = { type: "  ", credits: -5, created_at: "2026.01.05 09:30" };
    const api = fakeApi({
      getCreditLedger: async () => ({ entries: [entry, entry], total_count: 12, page_number: 2, page_size: 10 }),
    });
    const page = await gatewayWith(api).gateway.getCreditTransactions({ page: 2, pageSize: 10 });
    expect(page.items.map((i) => i.displayLabel)).toEqual(["积分变动", "积分变动"]);
    expect(page.items[0]!.id).toBe("ledger:10:2026.01.05 09:30:积分变动:-5");
    expect(page.items[1]!.id).toBe("ledger:11:2026.01.05 09:30:积分变动:-5");
    expect(page.items[0]!.occurredAt).toBe("2026-01-05T09:30:00+08:00");
  });
});

describe("payment sessions", () => {
  it("a WeChat session carries a QR picture of the address, an Alipay session none", async () => {
    const { gateway, encoded } = gatewayWith(fakeApi());
    const wechat = await gateway.createPaymentSession({ planId: "turbo", channel: "wechat" });
    const alipay = await gateway.createPaymentSession({ planId: "turbo", channel: "alipay" });
    expect(wechat.qrCodeUrl).toBe("data:image/png;base64,QR");
    expect(alipay.qrCodeUrl).toBeNull();
    expect(encoded).toEqual([`${CHECKOUT}/pay/checkout/N1`]);
    expect(wechat).toMatchObject({
      sessionId: "N1",
      status: "created",
      plan: {
        name: "涡轮加速包",
        price: { amountMinor: 990 },
        originalPrice: { amountMinor: 4900 },
        grantedCredits: 2000,
      },
      qrExpiresAt: new Date(Date.parse("2026-06-01T12:15:00+08:00")).toISOString(),
      pollAfterMs: 1500,
    });
  });

  it("the experience plan fails before any request", async () => {
    const api = fakeApi();
    const { gateway } = gatewayWith(api);
    await gateway.getCatalog();
    await expect(gateway.createPaymentSession({ planId: "experience", channel: "alipay" })).rejects.toMatchObject({
      message: "当前套餐不可购买",
      status: 400,
    });
    expect(api.calls).not.toContain("createOrder");
  });

  it.each([
    ["empty", "  "],
    ["javascript", "javascript:alert(1)"],
    ["plain http", "http://pay.example.test:8443/pay/checkout/N1"],
    ["credentials", "https://user:secret@pay.example.test:8443/pay/checkout/N1"],
    ["another origin", "https://evil.example.test/pay"],
    ["another port", "https://pay.example.test/pay/checkout/N1"],
    ["data", "data:text/html,<script>parent.x()</script>"],
    ["page origin", `${PAGE}/index.html`],
  ])("a payment address that is %s fails and is never stored or encoded", async (_case, url) => {
    const api = fakeApi({
      createOrder: async () => ({
        order_no: "N9",
        product_name: "涡轮加速包",
        price: 4900,
        payable_amount: 4900,
        discount_amount: 0,
        total_koin: 2000,
        payment_url: url,
      }),
    });
    const { gateway, encoded } = gatewayWith(api);
    const failure = await gateway
      .createPaymentSession({ planId: "rocket", channel: "wechat" })
      .catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ message: "支付二维码生成失败，请稍后重试", status: 502 });
    expect(encoded).toEqual([]);
    expect(gateway.paymentSessions.size).toBe(0);
  });

  it("the checkout origin may not be the page's own", () => {
    expect(isAcceptedPaymentUrl("https://app.test/pay", "https://app.test", "https://app.test")).toBe(false);
    expect(isAcceptedPaymentUrl("https://pay.test/pay", undefined, "https://app.test")).toBe(false);
    expect(isAcceptedPaymentUrl("https://pay.test/pay?o=1", "https://pay.test/", "https://app.test")).toBe(true);
  });

  it.each([
    { answer: 0, at: "2026-06-01T12:14:59+08:00", status: "created" },
    { answer: 0, at: "2026-06-01T12:15:00+08:00", status: "expired" },
    { answer: 1, at: "2026-06-01T12:20:00+08:00", status: "paid" },
    { answer: 2, at: "2026-06-01T12:20:00+08:00", status: "completed" },
    { answer: 3, at: "2026-06-01T12:00:00+08:00", status: "failed" },
    { answer: 7, at: "2026-06-01T12:00:00+08:00", status: "closed" },
    { answer: 1.5, at: "2026-06-01T12:00:00+08:00", status: "closed" },
    { answer: "2", at: "2026-06-01T12:00:00+08:00", status: "closed" },
    { answer: null, at: "2026-06-01T12:00:00+08:00", status: "closed" },
  ])("status $answer at $at gives $status", async ({ answer, at, status }) => {
    let now = Date.parse("2026-06-01T12:00:00+08:00");
    const gateway = new PaidFeatureGateway({
      getToken: () => "token",
      api: fakeApi({ getOrderStatus: async (_t, orderNo) => ({ order_no: orderNo, status: answer }) }),
      now: () => now,
      checkoutOrigin: () => CHECKOUT,
      pageOrigin: () => PAGE,
    });
    await gateway.createPaymentSession({ planId: "turbo", channel: "alipay" });
    now = Date.parse(at);
    expect((await gateway.getPaymentSession("N1")).status).toBe(status);
  });

  it("the service's expiry code marks a waiting session expired; an unknown order fails without a request", async () => {
    const api = fakeApi({
      getOrderStatus: async () => {
        throw new ApiError("expired", 410, { code: "PAYMENT_SESSION_EXPIRED" });
      },
    });
    const { gateway } = gatewayWith(api);
    await gateway.createPaymentSession({ planId: "turbo", channel: "alipay" });
    expect((await gateway.getPaymentSession("N1")).status).toBe("expired");
    await expect(gateway.getPaymentSession("N2")).rejects.toMatchObject({
      status: 404,
      code: "PAYMENT_SESSION_NOT_FOUND",
    });
    expect(api.calls.filter((c) => c === "getOrderStatus")).toHaveLength(1);
  });

  it("a status answer for another order is refused", async () => {
    const { gateway } = gatewayWith(fakeApi({ getOrderStatus: async () => ({ order_no: "OTHER", status: 1 }) }));
    await gateway.createPaymentSession({ planId: "turbo", channel: "alipay" });
    await expect(gateway.getPaymentSession("N1")).rejects.toThrow(
      "Order status does not match the active payment session",
    );
  });
});

describe("code redemption", () => {
  afterEach(() => vi.restoreAllMocks());

  const totals = (before: number, after: number) => {
    let reads = 0;
    return async () => ({ username: "u", credits: after, total_credits: reads++ === 0 ? before : after });
  };

  it.each([
    {
      name: "the answer's redeemed_credits",
      answer: { redeemed_credits: 300, credits: 9 },
      records: [],
      growth: [0, 0],
      credits: 300,
    },
    { name: "the answer's credits", answer: { credits: 200 }, records: [], growth: [0, 0], credits: 200 },
    {
      name: "the newest record with the same code",
      answer: {},
      records: [{ code: " CODE ", credits: 150 }],
      growth: [0, 0],
      credits: 150,
    },
    {
      name: "the growth of total_credits",
      answer: {},
      records: [{ code: "OTHER", credits: 9 }],
      growth: [2000, 2500],
      credits: 500,
    },
  ])("the count comes from $name", async ({ answer, records, growth, credits }) => {
    const api = fakeApi({
      getUser: totals(growth[0]!, growth[1]!),
      createRedemption: async () => answer,
      getRedemptions: async () => ({ redemption_records: records }),
    });
    expect((await gatewayWith(api).gateway.redeemCode("  CODE ")).redeemedCredits).toBe(credits);
  });

  it("no growth and no count is the implausible-result failure", async () => {
    const api = fakeApi({ getUser: totals(2000, 2000), createRedemption: async () => ({}) });
    await expect(gatewayWith(api).gateway.redeemCode("CODE")).rejects.toMatchObject({
      message: "兑换结果异常，请稍后刷新积分",
      status: 502,
    });
  });

  it("an accepted code is never reported failed because the reads after it failed", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    let reads = 0;
    const api = fakeApi({
      getUser: async () => {
        if (reads++ > 0) throw new TypeError("network down");
        return { username: "u", credits: 10, total_credits: 10 };
      },
      createRedemption: async () => ({ balance: 510 }),
      getRedemptions: async () => {
        throw new TypeError("network down");
      },
    });
    expect(await gatewayWith(api).gateway.redeemCode("CODE")).toEqual({ redeemedCredits: null, balance: 510 });
  });

  it("a refusal by the service passes on unchanged", async () => {
    const refusal = new ApiError("兑换码已被使用", 400);
    const api = fakeApi({
      createRedemption: async () => {
        throw refusal;
      },
    });
    await expect(gatewayWith(api).gateway.redeemCode("CODE")).rejects.toBe(refusal);
  });
});
