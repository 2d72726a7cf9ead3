// The user's referral information as the service answers GET /referrals, read leniently
// (a member of the wrong kind gives its default), and the texts of the invitation dialog.
import { ApiError } from "../account/api-client";
import { productSiteUrl } from "../shell/deployment";

export interface ReferralRecord {
  mobile_phone: string;
  invited_at: string;
}

export interface ReferralInfo {
  referral_code: string;
  invitee_count: number;
  reward_credits: number;
  referral_records: ReferralRecord[];
}

export const REFERRAL_TEXTS = {
  signInFirst: "请先登录",
  serviceFailed: "服务异常，请稍后重试",
  loadFailed: "邀请码加载失败，请稍后重试",
  copied: "已复制到剪切板",
  copyFailed: "复制失败，请手动复制",
  placeholderCode: "------",
} as const;

const text = (value: unknown): string =>
  typeof value === "string" ? value : typeof value === "number" ? String(value) : "";
const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export function readReferralInfo(raw: unknown): ReferralInfo {
  const source = raw !== null && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  const records = Array.isArray(source.referral_records) ? source.referral_records : [];
  return {
    referral_code: text(source.referral_code),
    invitee_count: count(source.invitee_count),
    reward_credits: count(source.reward_credits),
    referral_records: records
      .filter((record): record is Record<string, unknown> => record !== null && typeof record === "object")
      .map((record) => ({ mobile_phone: text(record.mobile_phone), invited_at: text(record.invited_at) })),
  };
}

/** The toast of a failed load: the service's message for 401, a service failure, or the general text. */
export function referralFailureText(error: unknown): string {
  if (error instanceof ApiError) {
    if (error.status === 401) return error.message;
    if (error.status >= 500) return REFERRAL_TEXTS.serviceFailed;
  }
  return REFERRAL_TEXTS.loadFailed;
}

/** What "复制" puts on the clipboard. */
export function shareText(code: string): string {
  const site = productSiteUrl("/") ?? "";
  return `我在用 Velquor 把办公和日常任务交给 AI 助手，推荐你也来试试${site ? `：${site}` : ""}\n邀请码：${code}`;
}

/** The slogan shown when no workspace is chosen. */
export const SLOGAN = "把任务交给 Velquor，专心做更重要的事";
