// The CAPTCHA widget is outside code: it never runs in this page, which holds the desktop
// bridge. It runs in a sandboxed frame of its own origin (the deployment's CAPTCHA frame
// address), and the only things that come back are checked messages: ready, verified with
// its parameter, closed, or an error. Every message must come from this instance's frame
// window, from the frame's origin, carry this instance's random channel id and have one of
// the known shapes; anything else is dropped.
import { deployment } from "../shell/deployment";

export const CAPTCHA_SCRIPT_LOAD_FAILED = "阿里云验证码脚本加载失败";
export const CAPTCHA_SCRIPT_INIT_FAILED = "阿里云验证码脚本初始化失败";
export const CAPTCHA_UNAVAILABLE = "阿里云验证码不可用";
export const CAPTCHA_INIT_FAILED = "验证码初始化失败";
export const CAPTCHA_EMPTY_PARAM = "验证码校验参数为空";
/** How long the frame may take to report its widget ready or failed. */
export const CAPTCHA_FRAME_TIMEOUT_MS = 15_000;

/** The widget options that never change. */
export const CAPTCHA_OPTIONS = {
  region: "cn",
  mode: "popup",
  language: "cn",
  delayBeforeSuccess: false,
  slideStyle: { width: 360, height: 40 },
} as const;

export type FrameMessage =
  | { type: "ready" }
  | { type: "verified"; param: unknown }
  | { type: "closed" }
  | { type: "error"; kind: string; code: string | null; msg: string | null };

const optionalText = (value: unknown): value is string | null | undefined =>
  value === null || value === undefined || typeof value === "string";

/** The message when it has one of the known shapes and this channel; null otherwise. */
export function parseFrameMessage(data: unknown, channel: string): FrameMessage | null {
  if (data === null || typeof data !== "object" || Array.isArray(data)) return null;
  const message = data as Record<string, unknown>;
  if (message.channel !== channel) return null;
  switch (message.type) {
    case "ready":
    case "closed":
      return { type: message.type };
    case "verified":
      return { type: "verified", param: message.param };
    case "error":
      if (typeof message.kind !== "string" || !optionalText(message.code) || !optionalText(message.msg)) return null;
      return { type: "error", kind: message.kind, code: message.code ?? null, msg: message.msg ?? null };
    default:
      return null;
  }
}

/** The page's text for an error the frame reported. */
export function frameErrorText(kind: string, code: string | null, msg: string | null): string {
  switch (kind) {
    case "load_failed":
      return CAPTCHA_SCRIPT_LOAD_FAILED;
    case "no_initialiser":
      return CAPTCHA_SCRIPT_INIT_FAILED;
    case "unavailable":
      return CAPTCHA_UNAVAILABLE;
    case "vendor": {
      const detail = msg || code;
      return detail ? `${CAPTCHA_INIT_FAILED}：${detail}` : CAPTCHA_INIT_FAILED;
    }
    default:
      return msg || CAPTCHA_INIT_FAILED;
  }
}

/** The frame's address and origin from the deployment; null when none is configured. */
export function captchaFrameAddress(): { url: string; origin: string } | null {
  const configured = deployment().captcha_frame_url;
  if (!configured) return null;
  try {
    const url = new URL(configured);
    if (url.protocol !== "https:") return null;
    return { url: url.href.split("#")[0]!, origin: url.origin };
  } catch {
    return null;
  }
}

export function newChannelId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}
