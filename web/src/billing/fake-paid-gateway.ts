// A scripted paid-feature gateway for page tests: orders numbered O1, O2, …; each status
// query takes the next scripted answer (or hangs until aborted when the script is empty).
import { ApiError } from "../account/api-client";
import { buildPlanCatalog } from "./paid-gateway";
import type { PaidFeatureGatewayPort } from "./paid-store";
import type { PagedResult, PaymentSession, PlanCatalog, RedemptionResult } from "./paid-model";

export type ScriptedStatus = PaymentSession["status"] | "fail" | "hang";

export interface FakePaidGateway extends PaidFeatureGatewayPort {
  /** Status answers still to come, in order. */
  statuses: ScriptedStatus[];
  calls: {
    create: string[];
    status: string[];
    catalog: number;
    ledger: number;
    packages: number;
    orders: number;
    acknowledge: number;
  };
  /** The next creation waits until `releaseCreation` is called. */
  holdCreation: () => void;
  releaseCreation: () => void;
  catalogValue: PlanCatalog;
  failNext: Partial<Record<"catalog" | "acknowledge" | "create" | "ledger" | "orders" | "packages", unknown>>;
  redeem: (code: string) => Promise<RedemptionResult>;
  ledgerPage: (page: number, pageSize: number) => PagedResult<import("./paid-model").CreditTransaction>;
  ordersPage: (page: number, pageSize: number) => PagedResult<import("./paid-model").OrderRecord>;
  packagesPage: () => PagedResult<import("./paid-model").BenefitPackage>;
}

const abortError = () => new DOMException("aborted", "AbortError");

export function createFakePaidGateway(now: () => number = Date.now): FakePaidGateway {
  let orderCount = 0;
  let held: (() => void) | null = null;
  let holding = false;
  const sessions = new Map<string, PaymentSession>();

  const take = <K extends keyof FakePaidGateway["failNext"]>(key: K) => {
    if (!(key in fake.failNext)) return;
    const error = fake.failNext[key];
    delete fake.failNext[key];
    throw error;
  };

  /** Counts a call of a list, fails it when asked to, else answers the list. */
  const counted = async <T>(key: "ledger" | "packages" | "orders", answer: () => T): Promise<T> => {
    fake.calls[key] += 1;
    take(key);
    return answer();
  };

  const fake: FakePaidGateway = {
    statuses: [],
    calls: { create: [], status: [], catalog: 0, ledger: 0, packages: 0, orders: 0, acknowledge: 0 },
    catalogValue: buildPlanCatalog(true, Date.parse("2026-06-01T00:00:00+08:00")),
    failNext: {},
    holdCreation: () => {
      holding = true;
    },
    releaseCreation: () => {
      holding = false;
      held?.();
      held = null;
    },
    redeem: async () => ({ redeemedCredits: 500, balance: 2500 }),
    ledgerPage: (page, pageSize) => ({ items: [], page, pageSize, total: 0 }),
    ordersPage: (page, pageSize) => ({ items: [], page, pageSize, total: 0 }),
    packagesPage: () => ({ items: [], page: 1, pageSize: 100, total: 0 }),

    async getCatalog() {
      fake.calls.catalog += 1;
      take("catalog");
      return structuredClone(fake.catalogValue);
    },
    getCreditTransactions: (query) => counted("ledger", () => fake.ledgerPage(query.page, query.pageSize)),
    getBenefitPackages: () => counted("packages", () => fake.packagesPage()),
    getOrders: (query) => counted("orders", () => fake.ordersPage(query.page, query.pageSize)),
    async acknowledgeCreditUpgradeNotice() {
      fake.calls.acknowledge += 1;
      take("acknowledge");
    },
    redeemCode: (code) => fake.redeem(code),

    async createPaymentSession(request, options) {
      const plan = fake.catalogValue.plans.find((p) => p.id === request.planId);
      if (!plan?.purchasable || !plan.price) throw new ApiError("当前套餐不可购买", 400);
      fake.calls.create.push(`${request.planId}/${request.channel}`);
      if (holding) await new Promise<void>((resolve) => (held = resolve));
      take("create");
      orderCount += 1;
      const session: PaymentSession = {
        sessionId: `O${orderCount}`,
        plan: structuredClone(plan),
        channel: request.channel,
        status: "created",
        paymentUrl: `https://pay.test/checkout/O${orderCount}`,
        qrCodeUrl: request.channel === "wechat" ? "data:image/png;base64,AAAA" : null,
        qrExpiresAt: new Date(now() + 900_000).toISOString(),
        pollAfterMs: 1500,
      };
      sessions.set(session.sessionId, session);
      void options;
      return { ...session };
    },

    getPaymentSession(orderNo, options) {
      fake.calls.status.push(orderNo);
      const stored = sessions.get(orderNo);
      if (!stored) return Promise.reject(new ApiError("支付会话不存在", 404, { code: "PAYMENT_SESSION_NOT_FOUND" }));
      const next = fake.statuses.shift() ?? "hang";
      const signal = options?.signal;
      return new Promise<PaymentSession>((resolve, reject) => {
        if (signal?.aborted) return reject(abortError());
        signal?.addEventListener("abort", () => reject(abortError()), { once: true });
        if (next === "hang") return;
        if (next === "fail") return reject(new ApiError("服务异常", 500));
        const session = { ...stored, status: next };
        sessions.set(orderNo, session);
        resolve({ ...session });
      });
    },
  };
  return fake;
}
