// Turning the engine's error messages and service codes into the texts users read.

const INSUFFICIENT = "当前积分余额不足，请升级额度后继续使用";
const INSUFFICIENT_CODES = ["INSUFFICIENT_CREDITS", "ERR_20801", "ERR_20805"];
const BUSY = "当前服务器繁忙，请稍后新开对话窗口重试。";

function range(from: number, to: number): string[] {
  const out: string[] = [];
  for (let n = from; n <= to; n++) out.push(`ERR_${n}`);
  return out;
}

const TABLE: ReadonlyArray<readonly [string, readonly string[]]> = [
  [INSUFFICIENT, INSUFFICIENT_CODES],
  [
    BUSY,
    [
      ...range(20204, 20210),
      "ERR_20212",
      "ERR_20213",
      "ERR_20221",
      "ERR_20222",
      ...range(20224, 20243),
      "ERR_20804",
      "ERR_20806",
    ],
  ],
  ["当前无访问权限，请检查令牌权限或接口配置", ["ERR_20203"]],
  ["请求内容过大或格式无效，请调整后重新发送", ["ERR_20202"]],
  ["当前接口类型暂不支持", ["ERR_20211"]],
  ["请求格式转换失败，请调整后重试", ["ERR_20214"]],
  ["请求体无效，请检查请求内容后重试", ["ERR_20215"]],
  ["请求过于频繁，请等待后新开对话窗口重试。", ["ERR_20216"]],
  ["请求内容触发安全策略，请调整后重试", ["ERR_20223"]],
  ["当前系统处理请求较多，请稍等片刻后重试。", ["ERR_20244"]],
  ["当前Key已失效，请联系客服处理", ["ERR_20301"]],
  ["输入内容过长，请精简后重试。", ["ERR_20703"]],
  ["涉及敏感内容，请重新输入。", ["ERR_20706"]],
];

/** Every known code and its text. */
export const ERROR_TEXTS: ReadonlyMap<string, string> = new Map(
  TABLE.flatMap(([text, codes]) => codes.map((code) => [code, text] as const)),
);

export const INSUFFICIENT_CREDIT_CODES: ReadonlySet<string> = new Set(INSUFFICIENT_CODES);
export const SENSITIVE_CONTENT_CODES: ReadonlySet<string> = new Set(["ERR_20706", "ERR_20223"]);

export const RECONNECT_NOTICE = "正在重新连接...";
export const ENGINE_DISCONNECTED = "本地服务连接已断开，发送下一条消息时将自动重启";
/** Under a turn whose engine went away before the turn ended, as the history shows it later. */
export const TURN_INTERRUPTED = "本地服务意外停止，Velquor的回复已中断";
/** On an approval or a question whose engine went away before it was answered. */
export const REQUEST_ENDED = "本地服务已停止，此请求已失效";
export const ENGINE_BUSY = "本地服务暂时繁忙，请稍后重试";
export const ENGINE_CHECK_FAILED = "检查本地服务状态失败，请重试";
export const ABORT_NOTICE = "Velquor的回复已被你终止";

/** What an engine's health answer tells the user; null for a healthy engine. */
export function engineHealthText(health: { healthy: boolean; reason?: string }): string | null {
  if (health.healthy) return null;
  if (health.reason === "busy") return ENGINE_BUSY;
  return health.reason === "error" ? ENGINE_CHECK_FAILED : ENGINE_DISCONNECTED;
}

export const CONTACT_WORDS = "联系客服";
export const UNKNOWN_ERROR = "Unknown error";

const BRACKETED_CODE = /\[(ERR_\d+)\]/;

export interface MappedError {
  message: string;
  code?: string;
}

/** A turn the native side ended because an engine event was too long to read. */
export const EVENT_TOO_LONG = "回复内容过长，无法读取，请调整要求后重新发送";
const EVENT_TOO_LONG_MESSAGE = /^The engine's \S+ event is too long to read \(/;

/** The user's text for an error: the given code, else one in square brackets in the message. */
export function mapErrorText(message: string, code?: string | null): MappedError {
  const found = code ?? BRACKETED_CODE.exec(message)?.[1];
  if (found === undefined && EVENT_TOO_LONG_MESSAGE.test(message)) return { message: EVENT_TOO_LONG };
  const text = found !== undefined ? ERROR_TEXTS.get(found) : undefined;
  const out: MappedError = { message: text ?? message };
  if (found !== undefined) out.code = found;
  return out;
}

export function isInsufficientCredits(code?: string | null): boolean {
  return code != null && INSUFFICIENT_CREDIT_CODES.has(code);
}

export function isSensitiveContent(code?: string | null): boolean {
  return code != null && SENSITIVE_CONTENT_CODES.has(code);
}

/** A passing reconnect of the stream, which is no error. */
export function isRetryingStreamError(type: unknown, message: unknown): boolean {
  return (
    type === "stream_error" &&
    typeof message === "string" &&
    (message.startsWith("Reconnecting...") || message.startsWith("Retrying..."))
  );
}

export function reconnectNoticeText(message: string): string {
  const progress = /(\d+)\s*\/\s*(\d+)/.exec(message);
  return progress ? `${RECONNECT_NOTICE} ${progress[1]}/${progress[2]}` : RECONNECT_NOTICE;
}

// What the native side answers once the engine's connection is gone (its process ended, or
// the program is closing it); the user reads the disconnected text instead.
const CONNECTION_FAILURES = [
  "morvanta process is closed",
  "Morvanta connection closed",
  "morvanta client is closing",
  "Failed to write to morvanta stdin",
  "Failed to flush morvanta stdin",
];

export function isEngineConnectionFailure(text: string): boolean {
  return CONNECTION_FAILURES.some((failure) => text.includes(failure));
}

/** The text the page's error slot shows for an error text: never a native connection failure. */
export function errorSlotText(text: string | null): string | null {
  if (text === null) return null;
  return isEngineConnectionFailure(text) ? ENGINE_DISCONNECTED : text;
}

export const FILE_FAILURE_CAUSES = {
  diskFull: "磁盘空间已满",
  tooLarge: "文件过大",
  unreadable: "文件无法读取",
} as const;

// The system's and the program's own words for each cause (the text of an errno carries its
// number as "(os error N)").
const FILE_FAILURE_PATTERNS: ReadonlyArray<readonly [RegExp, string]> = [
  [/No space left on device|Disk quota exceeded|\(os error (28|122)\)/i, FILE_FAILURE_CAUSES.diskFull],
  [/larger than|too large|\(os error 27\)/i, FILE_FAILURE_CAUSES.tooLarge],
  [/Failed to (read|decode)|NotReadableError|could not be read/i, FILE_FAILURE_CAUSES.unreadable],
];

/** Why a file could not be kept, in the user's words; null when the text names no known cause. */
export function fileFailureCause(text: string): string | null {
  return FILE_FAILURE_PATTERNS.find(([pattern]) => pattern.test(text))?.[1] ?? null;
}

/** What a write refused on a full disk tells the user. */
export const DISK_FULL_TEXT = "磁盘空间已满，请清理磁盘后重试";

/** A failure of the program's or the engine's writes because the disk is full. */
export function isDiskFull(text: string): boolean {
  return fileFailureCause(text) === FILE_FAILURE_CAUSES.diskFull;
}

const SEND_FAILED = "发送消息失败";
const HAN = /\p{Script=Han}/u;

/**
 * The error slot's text for a refused send: the disconnected text for a gone engine, a known
 * service code's text, the program's own (Chinese) texts as they are; an engine's text that the
 * page does not know goes to the log and the user reads the page's own words.
 */
export function sendFailureText(text: string): string {
  if (isEngineConnectionFailure(text)) return ENGINE_DISCONNECTED;
  if (isDiskFull(text)) {
    console.warn("[send] the disk is full:", text);
    return DISK_FULL_TEXT;
  }
  const mapped = mapErrorText(text);
  if (mapped.message !== text || HAN.test(text)) return mapped.message;
  if (text.trim() !== "") console.warn("[send] engine refused the message:", text);
  return SEND_FAILED;
}

export const HISTORY_FAILED = "加载会话历史失败";

/**
 * The error slot's text for a history that could not be read: the page's and the program's own
 * (Chinese) texts as they are; a time-out or a native text goes to the log and the user reads
 * the page's own words.
 */
export function historyFailureText(text: string): string {
  if (isEngineConnectionFailure(text)) return ENGINE_DISCONNECTED;
  if (HAN.test(text)) return text;
  console.warn("[session] history not read:", text);
  return HISTORY_FAILED;
}
