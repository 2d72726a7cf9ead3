// The sign-in form's field rules and texts.

export const PHONE_PATTERN = /^1[3-9]\d{9}$/;
export const CODE_LENGTH = 6;
export const REFERRAL_MAX_LENGTH = 32;
export const CODE_COUNTDOWN_SECONDS = 60;

export const SERVER_FAULT = "服务端异常，请稍候重试";
export const NETWORK_FAILURE = "网络请求失败，请检查网络连接";

/** The phone field's error for the raw text, undefined when it is fine. */
export function phoneError(raw: string): string | undefined {
  const phone = raw.trim();
  if (phone === "") return "请输入手机号";
  if (!PHONE_PATTERN.test(phone)) return "请输入正确的手机号";
  return undefined;
}

export const isValidPhone = (raw: string) => PHONE_PATTERN.test(raw.trim());

/** The code field keeps digits only, at most six. */
export const codeInput = (raw: string) => raw.replace(/\D/g, "").slice(0, CODE_LENGTH);

/** The invitation field drops leading white space and keeps at most 32 characters. */
export const referralInput = (raw: string) => raw.replace(/^\s+/, "").slice(0, REFERRAL_MAX_LENGTH);
