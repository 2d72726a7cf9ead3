// The page's records of credits, plans, orders and payments, the checks every service
// number goes through, and the formatting helpers the pricing, points and billing views use.

export interface Money {
  currency: "CNY";
  /** Fen (one hundredth of a yuan), a non-negative safe integer when made from a service number. */
  amountMinor: number;
}

export type PlanId = "experience" | "turbo" | "rocket";
export type PaymentChannel = "alipay" | "wechat";
export type OrderStatus = "created" | "paid" | "completed" | "failed" | "closed";
export type PaymentSessionStatus = OrderStatus | "expired";

export interface PaidPlan {
  id: PlanId;
  name: string;
  description: string;
  grantedCredits: number;
  price: Money | null;
  originalPrice: Money | null;
  purchasable: boolean;
  features: string[];
  badge: string | null;
}

export interface PlanCatalog {
  plans: PaidPlan[];
}

export interface CreditTransaction {
  id: string;
  creditsDelta: number;
  occurredAt: string;
  displayLabel: string;
}

export interface BenefitPackage {
  balance: number;
  consumed: number;
  total: number;
  expiresAt: string;
}

export interface PagedResult<T> {
  items: T[];
  page: number;
  pageSize: number;
  total: number;
}

export interface PageQuery {
  page: number;
  pageSize: number;
}

export interface OrderRecord {
  orderNo: string;
  planId: "turbo" | "rocket" | "other";
  planName: string;
  grantedCredits: number;
  paidAmount: Money;
  status: OrderStatus;
  paidAt: string | null;
}

/** An order created by this page and being paid (`sessionId` is the service's order number). */
export interface PaymentSession {
  sessionId: string;
  plan: PaidPlan;
  channel: PaymentChannel;
  status: PaymentSessionStatus;
  paymentUrl: string;
  qrCodeUrl: string | null;
  qrExpiresAt: string;
  pollAfterMs: number;
}

export interface RedemptionResult {
  /** Null when the service took the code but how much it gave could not be read back. */
  redeemedCredits: number | null;
  balance: number | null;
}

export const PAYMENT_CHANNELS: readonly { id: PaymentChannel; label: string }[] = [
  { id: "alipay", label: "支付宝" },
  { id: "wechat", label: "微信支付" },
];

/** The service's order status; anything but 0 to 3 (another number, a fraction, a text, nothing) is
 * an order closed, so one odd order never keeps the rest of a list from showing. */
export function orderStatusFromCode(code: unknown): OrderStatus {
  switch (code) {
    case 0:
      return "created";
    case 1:
      return "paid";
    case 2:
      return "completed";
    case 3:
      return "failed";
    default:
      return "closed";
  }
}

// ---- number checks (range errors: the views treat them as connection failures) ----------------

export function nonNegativeInteger(value: unknown, name: string): number {
  if (typeof value !== "number" || !Number.isSafeInteger(value) || value < 0) {
    throw new RangeError(`${name} must be a non-negative safe integer`);
  }
  return value;
}

export function positiveInteger(value: unknown, name: string): number {
  if (typeof value !== "number" || !Number.isSafeInteger(value) || value <= 0) {
    throw new RangeError(`${name} must be a positive safe integer`);
  }
  return value;
}

export function safeInteger(value: unknown, name: string): number {
  if (typeof value !== "number" || !Number.isSafeInteger(value)) throw new RangeError(`${name} must be a safe integer`);
  return value;
}

export function money(amountMinor: unknown, name = "Money amount"): Money {
  return { currency: "CNY", amountMinor: nonNegativeInteger(amountMinor, name) };
}

// ---- service times -------------------------------------------------------------------------------

const DOTTED = /^(\d{4})\.(\d{2})\.(\d{2}) (\d{2}):(\d{2})$/;
const DASHED = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/;

/** The service writes China time without a zone; both of its forms become ISO text with +08:00. */
export function normalizeServiceTime(text: string): string {
  const dotted = DOTTED.exec(text);
  if (dotted) return `${dotted[1]}-${dotted[2]}-${dotted[3]}T${dotted[4]}:${dotted[5]}:00+08:00`;
  if (DASHED.test(text)) return `${text.replace(" ", "T")}+08:00`;
  return text;
}

/**
 * A time the service answered, normalised; a value that is no text or no valid time fails with
 * "<name> must be a service time", so one bad record fails its load instead of a view.
 */
export function serviceTime(value: unknown, name: string): string {
  const normalized = typeof value === "string" ? normalizeServiceTime(value) : "";
  if (normalized === "" || Number.isNaN(new Date(normalized).getTime()))
    throw new RangeError(`${name} must be a service time`);
  return normalized;
}

// ---- formatting ------------------------------------------------------------------------------------

const groupedInteger = new Intl.NumberFormat("zh-CN", { maximumFractionDigits: 0, useGrouping: true });

function yuanParts(amountMinor: number): { sign: string; yuan: string; fen: number } {
  const absolute = Math.abs(amountMinor);
  return {
    sign: amountMinor < 0 ? "-" : "",
    yuan: groupedInteger.format(Math.floor(absolute / 100)),
    fen: absolute % 100,
  };
}

/** "¥9.9", "¥49", "¥0.01", "¥1,234.56"; "-" before "¥" when negative. */
export function formatPrice(value: Money): string {
  const { sign, yuan, fen } = yuanParts(value.amountMinor);
  if (fen === 0) return `${sign}¥${yuan}`;
  if (fen % 10 === 0) return `${sign}¥${yuan}.${fen / 10}`;
  return `${sign}¥${yuan}.${String(fen).padStart(2, "0")}`;
}

/** "¥49.00"; "-" before "¥" when negative. */
export function formatExactPrice(value: Money): string {
  const { sign, yuan, fen } = yuanParts(value.amountMinor);
  return `${sign}¥${yuan}.${String(fen).padStart(2, "0")}`;
}

export function formatCredits(value: number): string {
  return groupedInteger.format(value);
}

export function formatCreditsDelta(value: number): string {
  return value > 0 ? `+${formatCredits(value)}` : formatCredits(value);
}

export interface DateFormatOptions {
  timeZone?: string;
  withSeconds?: boolean;
  locale?: string;
}

/** "2026-01-05 09:30" (or with seconds) on a 24-hour clock in the given time zone. */
export function formatPaidFeatureDate(text: string, options: DateFormatOptions = {}): string {
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) throw new RangeError("Invalid paid feature date");
  const parts = new Intl.DateTimeFormat(options.locale ?? "zh-CN", {
    timeZone: options.timeZone,
    year: "numeric",
    month: "2-digit",
    day: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
    second: options.withSeconds ? "2-digit" : undefined,
    hourCycle: "h23",
  }).formatToParts(date);
  const part = (type: Intl.DateTimeFormatPartTypes) => parts.find((p) => p.type === type)?.value ?? "";
  const time = `${part("hour")}:${part("minute")}${options.withSeconds ? `:${part("second")}` : ""}`;
  return `${part("year")}-${part("month")}-${part("day")} ${time}`;
}

/** "2026.01.05   09:30": the date with dots and three blanks before the time. */
export function formatLedgerTime(text: string, options: DateFormatOptions = {}): string {
  return formatPaidFeatureDate(text, options).replace(/-/g, ".").replace(" ", "   ");
}

/** A formatted time, or "--" when the time is no valid date: a view shows the rest of its record. */
export function timeOrPlaceholder(format: () => string): string {
  try {
    return format();
  } catch {
    return "--";
  }
}

/** "138****8000" of the number without white space; "当前账号" when missing or shorter than seven. */
export function maskPhoneNumber(phone: string | null | undefined): string {
  const compact = (phone ?? "").replace(/\s+/g, "");
  if (compact.length < 7) return "当前账号";
  return `${compact.slice(0, 3)}****${compact.slice(-4)}`;
}
