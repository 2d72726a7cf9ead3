// The sign-in form's field rules and texts.

export const PHONE_PATTERN = /^1[3-9]\d{9}$/;
export const CODE_LENGTH = 6;
export const REFERRAL_MAX_LENGTH = 32;
export const CODE_COUNTDOWN_SECONDS = 60;

export const SERVER_FAULT = "服务端异常，请稍候重试";
export const NETWORK_FAILURE = "网络请求失败，请检查网络连接";
/** A sign-in the service answered with something that is not its answer. */
export const SIGN_IN_FAILED = "登录失败，请稍后重试";
/**
 * Under the code after a sign-in that got no answer: the service may have taken the code before
 * the answer was lost, and a code is used once.
 */
export const CODE_MAY_BE_USED = "未收到登录结果，验证码可能已失效，请重新获取验证码";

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
