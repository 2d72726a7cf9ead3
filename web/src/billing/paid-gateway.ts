// The paid-feature gateway: the one object through which the page reaches credits, plans,
// orders, payments and code redemption on the service. It checks every number the service
// answers, turns the service's records into the page's, builds the plan catalogue and keeps
// the payment sessions this page created.
import * as client from "../account/api-client";
import { ApiError, type RequestOptions, type UserRecord, unexpectedAnswer } from "../account/api-client";
import { userRecordFrom } from "../account/user-record";
import { isSafeAddress } from "../experts/expert-catalogue";
import { deployment } from "../shell/deployment";
import {
  type BenefitPackage,
  type CreditTransaction,
  money,
  nonNegativeInteger,
  type OrderRecord,
  orderStatusFromCode,
  type PagedResult,
  type PageQuery,
  type PaidPlan,
  type PaymentChannel,
  type PaymentSession,
  type PlanCatalog,
  type PlanId,
  positiveInteger,
  type RedemptionResult,
  safeInteger,
  serviceTime,
} from "./paid-model";

export const FIRST_PURCHASE_CAMPAIGN_END = Date.parse("2026-12-31T23:59:59+08:00");
export const PAYMENT_SESSION_LIFETIME_MS = 900_000;
export const PAYMENT_POLL_AFTER_MS = 1500;

export const PAYMENT_LINK_FAILED = "支付二维码生成失败，请稍后重试";
export const REDEMPTION_RESULT_UNCERTAIN = "兑换结果异常，请稍后刷新积分";

const PRODUCT_IDS: Record<"turbo" | "rocket", number> = { turbo: 1, rocket: 2 };
const PAYMENT_METHODS: Record<PaymentChannel, number> = { alipay: 1, wechat: 3 };

/** The plan catalogue for a user's first-purchase flag at the time `now` (milliseconds). */
export function buildPlanCatalog(firstPurchaseDiscount: boolean, now: number): PlanCatalog {
  const discounted = firstPurchaseDiscount && now <= FIRST_PURCHASE_CAMPAIGN_END;
  const cny = (amountMinor: number) => ({ currency: "CNY" as const, amountMinor });
  return {
    plans: [
      {
        id: "experience",
        name: "体验版",
        description: "适合轻量体验和低频任务",
        grantedCredits: 2000,
        price: null,
        originalPrice: null,
        purchasable: false,
        features: ["2000 体验积分", "体验 Velquor 全部基础能力", "积分永久有效"],
        badge: null,
      },
      {
        id: "turbo",
        name: "涡轮加速包",
        description: "适合日常开发、多轮任务和持续使用",
        grantedCredits: 2000,
        price: cny(discounted ? 990 : 4900),
        originalPrice: discounted ? cny(4900) : null,
        purchasable: true,
        features: [
          "到账 2000 积分，进阶体验",
          "覆盖日常高频任务",
          "支持文档、文件、网页等常用任务",
          "新功能优先体验",
          "积分永久有效",
        ],
        badge: discounted ? "限时首购" : null,
      },
      {
        id: "rocket",
        name: "火箭加速包",
        description: "适合高频任务、复杂链路和重度用户",
        grantedCredits: 6000,
        price: cny(13900),
        originalPrice: null,
        purchasable: true,
        features: [
          "到账 6000 积分，全面加速",
          "适合复杂任务和更长时间的连续任务",
          "支持文档、文件、网页等常用任务",
          "新功能优先体验",
          "积分永久有效",
        ],
        badge: null,
      },
    ],
  };
}

function copyPlan(plan: PaidPlan): PaidPlan {
  return {
    ...plan,
    price: plan.price && { ...plan.price },
    originalPrice: plan.originalPrice && { ...plan.originalPrice },
    features: [...plan.features],
  };
}

const copyCatalog = (catalog: PlanCatalog): PlanCatalog => ({ plans: catalog.plans.map(copyPlan) });
const copySession = (session: PaymentSession): PaymentSession => ({ ...session, plan: copyPlan(session.plan) });

/**
 * May a payment address be shown in the checkout frame or encoded into a QR code? Only a safe
 * https address (a host, no user information, no fragment) on the deployment's checkout origin,
 * and never the page's own origin, whose documents would run with the page's rights.
 */
export function isAcceptedPaymentUrl(
  url: string,
  checkoutOrigin: string | undefined,
  pageOrigin: string | undefined,
): boolean {
  if (!checkoutOrigin || !isSafeAddress(url)) return false;
  let origin: string;
  let allowed: string;
  try {
    origin = new URL(url).origin;
    allowed = new URL(checkoutOrigin).origin;
  } catch {
    return false;
  }
  return origin === allowed && origin !== pageOrigin;
}

// ---- service calls ----------------------------------------------------------------------------------

export interface PaidFeatureApi {
  getUser(token: string): Promise<UserRecord>;
  confirmCreditUpgrade(token: string): Promise<unknown>;
  createRedemption(token: string, body: { code: string }): Promise<unknown>;
  getRedemptions(token: string, page: number, pageSize: number): Promise<unknown>;
  getCreditLedger(token: string, page: number, pageSize: number): Promise<unknown>;
  getBenefitPackages(token: string, page: number, pageSize: number): Promise<unknown>;
  createOrder(token: string, body: unknown, options?: RequestOptions): Promise<unknown>;
  getOrders(token: string, page: number, pageSize: number): Promise<unknown>;
  getOrderStatus(token: string, orderNo: string, signal?: AbortSignal): Promise<unknown>;
}

export const paidFeatureApi: PaidFeatureApi = {
  getUser: client.getUser,
  confirmCreditUpgrade: client.confirmCreditUpgrade,
  createRedemption: client.createRedemption,
  getRedemptions: client.getRedemptions,
  getCreditLedger: client.getCreditLedger,
  getBenefitPackages: client.getBenefitPackages,
  createOrder: (token, body, options) =>
    options ? client.createOrder(token, body, options) : client.createOrder(token, body),
  getOrders: client.getOrders,
  getOrderStatus: client.getOrderStatus,
};

/** The page's QR encoder, loaded on first use: level M, margin 0, 400 pixels, a PNG data URL. */
export async function encodeQrCode(text: string): Promise<string> {
  const { toDataURL } = await import("qrcode");
  return toDataURL(text, { errorCorrectionLevel: "M", margin: 0, width: 400, type: "image/png" });
}

export interface PaidFeatureGatewayOptions {
  getToken: () => string | null | undefined;
  api?: PaidFeatureApi;
  now?: () => number;
  paymentSessionLifetimeMs?: number;
  paymentPollAfterMs?: number;
  encodeQrCode?: (text: string) => Promise<string>;
  /** The origin payment addresses must be on (default: the deployment's checkout origin). */
  checkoutOrigin?: () => string | undefined;
  /** The page's own origin (default: the document's). */
  pageOrigin?: () => string | undefined;
  /** The user record the page holds, for when the service's answer is not one (default: none). */
  keptUser?: () => UserRecord | null;
}

const record = (value: unknown): Record<string, unknown> =>
  value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const textOf = (value: unknown): string => (typeof value === "string" ? value : value == null ? "" : String(value));
const present = (value: unknown): boolean => value !== null && value !== undefined;

function pageFields(answer: Record<string, unknown>) {
  return {
    total: nonNegativeInteger(answer.total_count, "total_count"),
    page: positiveInteger(answer.page_number, "page_number"),
    pageSize: positiveInteger(answer.page_size, "page_size"),
  };
}

export class PaidFeatureGateway {
  readonly paymentSessions = new Map<string, PaymentSession>();
  catalog: PlanCatalog | null = null;

  private readonly api: PaidFeatureApi;
  private readonly now: () => number;
  private readonly lifetimeMs: number;
  private readonly pollAfterMs: number;
  private readonly encode: (text: string) => Promise<string>;
  private readonly checkoutOrigin: () => string | undefined;
  private readonly pageOrigin: () => string | undefined;

  constructor(private readonly options: PaidFeatureGatewayOptions) {
    this.api = options.api ?? paidFeatureApi;
    this.now = options.now ?? Date.now;
    this.lifetimeMs = options.paymentSessionLifetimeMs ?? PAYMENT_SESSION_LIFETIME_MS;
    this.pollAfterMs = options.paymentPollAfterMs ?? PAYMENT_POLL_AFTER_MS;
    this.encode = options.encodeQrCode ?? encodeQrCode;
    this.checkoutOrigin = options.checkoutOrigin ?? (() => deployment().payment_checkout_origin);
    this.pageOrigin = options.pageOrigin ?? (() => (typeof location === "undefined" ? undefined : location.origin));
  }

  requireToken(): string {
    const token = this.options.getToken();
    if (!token) throw new ApiError("请先登录", 401);
    return token;
  }

  async getCatalog(): Promise<PlanCatalog> {
    // The prices depend on the user record: one the service did not answer as one is never
    // read as "no first-purchase price".
    const answered = userRecordFrom(await this.api.getUser(this.requireToken()));
    const user = answered ?? this.options.keptUser?.() ?? null;
    if (!user) throw unexpectedAnswer();
    if (!answered) console.warn("[paid-feature] the user record answer is not one; the plans use the kept record");
    const catalog = buildPlanCatalog(user.is_first_purchase_discount === true, this.now());
    this.catalog = catalog;
    return copyCatalog(catalog);
  }

  async getCreditTransactions(query: PageQuery): Promise<PagedResult<CreditTransaction>> {
    const answer = record(await this.api.getCreditLedger(this.requireToken(), query.page, query.pageSize));
    const paging = pageFields(answer);
    const items = list(answer.entries).map((raw, index) => {
      const entry = record(raw);
      const position = nonNegativeInteger((paging.page - 1) * paging.pageSize + index, "position");
      const credits = safeInteger(entry.credits, "credits");
      const label = textOf(entry.type).trim() || "积分变动";
      const occurredAt = serviceTime(entry.created_at, "created_at");
      return {
        id: `ledger:${position}:${textOf(entry.created_at)}:${label}:${credits}`,
        creditsDelta: credits,
        occurredAt,
        displayLabel: label,
      };
    });
    return { items, ...paging };
  }

  async getBenefitPackages(query: PageQuery): Promise<PagedResult<BenefitPackage>> {
    const answer = record(await this.api.getBenefitPackages(this.requireToken(), query.page, query.pageSize));
    const paging = pageFields(answer);
    const items = list(answer.items).map((raw) => {
      const item = record(raw);
      return {
        balance: nonNegativeInteger(item.credits, "credits"),
        consumed: nonNegativeInteger(item.used_credits, "used_credits"),
        total: nonNegativeInteger(item.total_credits, "total_credits"),
        expiresAt: serviceTime(item.expires_at, "expires_at"),
      };
    });
    return { items, ...paging };
  }

  async getOrders(query: PageQuery): Promise<PagedResult<OrderRecord>> {
    const answer = record(await this.api.getOrders(this.requireToken(), query.page, query.pageSize));
    const total = nonNegativeInteger(answer.total_count, "total_count");
    const page = positiveInteger(answer.page_number, "page_number");
    const items = list(answer.orders).map((raw): OrderRecord => {
      const order = record(raw);
      const planName = textOf(order.product_name);
      let planId: OrderRecord["planId"] = "other";
      if (planName === "涡轮加速包") planId = "turbo";
      else if (planName === "火箭加速包") planId = "rocket";
      else console.warn(`[paid-feature] Unknown paid product "${planName}"`);
      // An order not paid yet has no time; one that has a time has a valid one.
      const paidAt = order.paid_at == null || order.paid_at === "" ? null : serviceTime(order.paid_at, "paid_at");
      return {
        orderNo: textOf(order.order_no),
        planId,
        planName,
        grantedCredits: nonNegativeInteger(order.total_koin, "total_koin"),
        paidAmount: money(order.paid_amount, "paid_amount"),
        status: orderStatusFromCode(order.status),
        paidAt,
      };
    });
    return { items, page, pageSize: query.pageSize, total };
  }

  async acknowledgeCreditUpgradeNotice(): Promise<void> {
    await this.api.confirmCreditUpgrade(this.requireToken());
  }

  /**
   * Redeems a code. Once the service accepted it the redemption is never reported as failed
   * because a follow-up read failed: the count then comes from what could be read.
   */
  async redeemCode(code: string): Promise<RedemptionResult> {
    const token = this.requireToken();
    const trimmed = code.trim();
    const before = await this.api.getUser(token);
    const answer = record(await this.api.createRedemption(token, { code: trimmed }));
    const [after, redemptions] = await Promise.all([
      this.api.getUser(token).catch((error: unknown) => {
        console.warn("[paid-feature] user record after a redemption could not be read", error);
        return null;
      }),
      this.api.getRedemptions(token, 1, 1).catch((error: unknown) => {
        console.warn("[paid-feature] redemption record could not be read", error);
        return null;
      }),
    ]);
    const found = list(record(redemptions).redemption_records)
      .map(record)
      .find((entry) => textOf(entry.code).trim() === trimmed);
    let redeemed: unknown;
    if (present(answer.redeemed_credits)) redeemed = answer.redeemed_credits;
    else if (present(answer.credits)) redeemed = answer.credits;
    else if (found && present(found.credits)) redeemed = found.credits;
    else if (after && typeof after.total_credits === "number" && typeof before?.total_credits === "number") {
      redeemed = Math.max(0, after.total_credits - before.total_credits);
    }
    const balance = present(answer.balance) ? answer.balance : after?.credits;
    const balanceNumber = typeof balance === "number" && Number.isSafeInteger(balance) ? balance : null;
    // The code was taken but the reads that would tell how much it gave failed: a success
    // whose amount is unknown, never a failure.
    if (redeemed === undefined && after === null) return { redeemedCredits: null, balance: balanceNumber };
    if (typeof redeemed !== "number" || !Number.isSafeInteger(redeemed) || redeemed <= 0) {
      throw new ApiError(REDEMPTION_RESULT_UNCERTAIN, 502);
    }
    return { redeemedCredits: redeemed, balance: balanceNumber };
  }

  async createPaymentSession(
    request: { planId: PlanId; channel: PaymentChannel },
    options?: { signal?: AbortSignal },
  ): Promise<PaymentSession> {
    const catalog = this.catalog ?? (await this.getCatalog(), this.catalog);
    const plan = catalog?.plans.find((p) => p.id === request.planId);
    if (!plan || !plan.purchasable || !plan.price) throw new ApiError("当前套餐不可购买", 400);
    if (plan.id === "experience") throw new RangeError("The experience plan cannot create a paid order");
    const body = {
      product_id: PRODUCT_IDS[plan.id],
      payment_method: PAYMENT_METHODS[request.channel],
      quit_url: "",
      return_url: "",
      code: "",
    };
    const token = this.requireToken();
    const answer = record(
      options ? await this.api.createOrder(token, body, options) : await this.api.createOrder(token, body),
    );
    const paymentUrl = textOf(answer.payment_url).trim();
    if (paymentUrl === "" || !isAcceptedPaymentUrl(paymentUrl, this.checkoutOrigin(), this.pageOrigin())) {
      if (paymentUrl !== "") console.warn("[paid-feature] refused a payment address outside the checkout origin");
      throw new ApiError(PAYMENT_LINK_FAILED, 502);
    }
    const listPrice = nonNegativeInteger(answer.price, "price");
    const payable = nonNegativeInteger(answer.payable_amount, "payable_amount");
    const discount = nonNegativeInteger(answer.discount_amount, "discount_amount");
    const granted = nonNegativeInteger(answer.total_koin, "total_koin");
    const pollAfterMs = nonNegativeInteger(this.pollAfterMs, "pollAfterMs");
    const qrCodeUrl = request.channel === "wechat" ? await this.encode(paymentUrl) : null;
    const session: PaymentSession = {
      sessionId: textOf(answer.order_no),
      plan: {
        ...copyPlan(plan),
        name: textOf(answer.product_name),
        grantedCredits: granted,
        price: money(payable),
        originalPrice: discount > 0 ? money(listPrice) : null,
      },
      channel: request.channel,
      status: "created",
      paymentUrl,
      qrCodeUrl,
      qrExpiresAt: new Date(this.now() + this.lifetimeMs).toISOString(),
      pollAfterMs,
    };
    this.paymentSessions.set(session.sessionId, session);
    return copySession(session);
  }

  async getPaymentSession(orderNo: string, options?: { signal?: AbortSignal }): Promise<PaymentSession> {
    const stored = this.paymentSessions.get(orderNo);
    if (!stored) throw new ApiError("支付会话不存在", 404, { code: "PAYMENT_SESSION_NOT_FOUND" });
    let answer: Record<string, unknown>;
    try {
      answer = record(await this.api.getOrderStatus(this.requireToken(), orderNo, options?.signal));
    } catch (error) {
      if (
        error instanceof ApiError &&
        error.code === "PAYMENT_SESSION_EXPIRED" &&
        (stored.status === "created" || stored.status === "expired")
      ) {
        const expired: PaymentSession = { ...stored, status: "expired" };
        this.paymentSessions.set(orderNo, expired);
        return copySession(expired);
      }
      throw error;
    }
    if (textOf(answer.order_no) !== orderNo)
      throw new RangeError("Order status does not match the active payment session");
    let status: PaymentSession["status"] = orderStatusFromCode(answer.status);
    if (status === "created" && this.now() >= Date.parse(stored.qrExpiresAt)) status = "expired";
    const next: PaymentSession = { ...stored, status };
    this.paymentSessions.set(orderNo, next);
    return copySession(next);
  }
}
