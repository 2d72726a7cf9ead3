// The page's only client of the maker's web service. It fixes the base address, attaches the
// bearer token, turns every failed answer into an ApiError, and recovers from an expired
// access token by one shared refresh and one retry. Inside the desktop window requests go
// through the shell's HTTP plugin, outside it through the browser's fetch.
import type { AuthTokenData } from "./native-auth";
import { encodeFileForm } from "./multipart";
import { isDesktopShell } from "../shell/bridge";
import { deployment } from "../shell/deployment";
import { shellFetch } from "../shell/native";
import {
  noteServiceAnswered,
  noteServiceAway,
  UNTRUSTED_CONNECTION_TEXT,
  UntrustedConnectionError,
} from "./service-away";

export class ApiError extends Error {
  override readonly name = "ApiError";
  readonly status: number;
  readonly code?: string;
  readonly field?: string;
  readonly requestId?: string;

  constructor(message: string, status: number, details: { code?: string; field?: string; requestId?: string } = {}) {
    super(message);
    this.status = status;
    if (details.code !== undefined) this.code = details.code;
    if (details.field !== undefined) this.field = details.field;
    if (details.requestId !== undefined) this.requestId = details.requestId;
  }
}

/** The code of an ApiError made for a successful answer that is not what the endpoint answers. */
export const UNEXPECTED_ANSWER = "unexpected_answer";

/**
 * The failure of a request the service answered with success but with something that is not
 * its answer (not JSON, or not the record asked for): a server fault, as a relay's page is.
 */
export function unexpectedAnswer(status = 502): ApiError {
  return new ApiError(`HTTP ${status}`, status, { code: UNEXPECTED_ANSWER });
}

/** How the HTTP layer's error begins when the server's certificate could not be verified. */
const UNTRUSTED_CERTIFICATE_PREFIX = "untrusted certificate for url";

export { UNTRUSTED_CONNECTION_TEXT, UntrustedConnectionError };

/** What the page says where the service cannot be reached; `fallback` for a plain failure. */
export function connectionFailureText(error: unknown, fallback: string): string {
  return error instanceof UntrustedConnectionError ? UNTRUSTED_CONNECTION_TEXT : fallback;
}

export interface RequestOptions {
  signal?: AbortSignal;
  /** A 401 answer is neither refreshed nor retried. */
  skipAutoLogout?: boolean;
}

export type RefreshOutcome =
  { status: "success"; token: string } | { status: "expired" } | { status: "stale" } | { status: "unavailable" };

export type RefreshHandler = () => Promise<RefreshOutcome>;
export type LogoutHandler = () => Promise<void>;

let refreshHandler: RefreshHandler | null = null;
let logoutHandler: LogoutHandler | null = null;
const answerListeners = new Set<() => void>();

/**
 * Calls `listener` whenever the service answered a request with a status below 500: the
 * service is there again. Answers a function that removes the listener.
 */
export function onServiceAnswer(listener: () => void): () => void {
  answerListeners.add(listener);
  return () => answerListeners.delete(listener);
}

function serviceAnswered(): void {
  for (const listener of [...answerListeners]) {
    try {
      listener();
    } catch (error) {
      console.warn("[api] a listener of the service's answers failed", error);
    }
  }
}

export function setRefreshHandler(handler: RefreshHandler | null): void {
  refreshHandler = handler;
}

export function setLogoutHandler(handler: LogoutHandler | null): void {
  logoutHandler = handler;
}

/** The service's API base: the deployment's address without trailing "/". */
export function apiBase(): string {
  const configured = (deployment().service_api_base ?? "").trim();
  return configured.replace(/\/+$/, "");
}

const isAbort = (error: unknown, init: RequestInit) =>
  init.signal?.aborted === true || (error instanceof Error && error.name === "AbortError");

async function transport(url: string, init: RequestInit): Promise<Response> {
  let response: Response;
  try {
    response = await (isDesktopShell() ? shellFetch(url, init) : fetch(url, init));
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    const untrusted = text.startsWith(UNTRUSTED_CERTIFICATE_PREFIX) ? new UntrustedConnectionError(text) : null;
    if (!isAbort(error, init)) noteServiceAway(untrusted ?? (error instanceof Error ? error : new Error(text)));
    throw untrusted ?? error;
  }
  noteServiceAnswered();
  if (response.status < 500) serviceAnswered();
  return response;
}

export function authHeaders(token?: string | null): Record<string, string> {
  return token ? { Authorization: `Bearer ${token}` } : {};
}

const text = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);
const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === "object" && !Array.isArray(value);

/** Reads one answer: the parsed body, nothing for 204, or throws an ApiError. */
export async function readApiResponse<T = unknown>(response: Response, options: RequestOptions = {}): Promise<T> {
  if (response.status >= 200 && response.status <= 299) {
    if (response.status === 204) return undefined as T;
    const body = await response.text();
    try {
      return JSON.parse(body) as T;
    } catch {
      // A relay's page or a cut-off body: the service's answer never arrived.
      throw unexpectedAnswer();
    }
  }
  let message = `HTTP ${response.status}`;
  let code: string | undefined;
  let field: string | undefined;
  let requestId: string | undefined;
  let body: unknown;
  try {
    body = JSON.parse(await response.text());
  } catch {
    body = undefined;
  }
  if (isRecord(body)) {
    const error = body.error;
    if (typeof error === "string") {
      message = error;
    } else if (isRecord(error)) {
      const own = text(error.message);
      if (own) message = own;
      code = text(error.code);
      field = text(error.field);
      requestId = text(error.request_id);
    } else if (text(body.message) !== undefined) {
      message = body.message as string;
    }
    code ??= text(body.code);
    field ??= text(body.field);
    requestId ??= text(body.request_id);
  }
  if (response.status === 401 && !options.skipAutoLogout && !refreshHandler && logoutHandler) {
    await logoutHandler();
  }
  throw new ApiError(message, response.status, { code, field, requestId });
}

const refreshOutcomes = new WeakMap<ApiError, RefreshOutcome["status"]>();

/**
 * How the token refresh ended that a 401 went through before it reached the caller; nothing
 * when no refresh was tried. "unavailable" means the service could not be asked (it was away or
 * failed), not that it refused the session.
 */
export function refreshOutcomeOf(error: ApiError): RefreshOutcome["status"] | undefined {
  return refreshOutcomes.get(error);
}

/** Rebuilds the request for every send, so a retry carries the same body. */
type RequestInitFactory = () => RequestInit | Promise<RequestInit>;

async function sendWithRetry<T>(path: string, makeInit: RequestInitFactory, options: RequestOptions): Promise<T> {
  const url = `${apiBase()}${path}`;
  try {
    return await readApiResponse<T>(await transport(url, await makeInit()), options);
  } catch (error) {
    if (!(error instanceof ApiError) || error.status !== 401 || options.skipAutoLogout || !refreshHandler) throw error;
    const outcome = await refreshHandler();
    if (outcome.status === "success") {
      const init = await makeInit();
      const headers = new Headers(init.headers ?? {});
      headers.set("Authorization", `Bearer ${outcome.token}`);
      try {
        return await readApiResponse<T>(await transport(url, { ...init, headers }), {
          ...options,
          skipAutoLogout: true,
        });
      } catch (again) {
        if (again instanceof ApiError && again.status === 401) refreshOutcomes.set(again, "success");
        throw again;
      }
    }
    refreshOutcomes.set(error, outcome.status);
    if (outcome.status === "expired" && logoutHandler) await logoutHandler();
    throw error;
  }
}

/** One request to base + path, with the refresh-and-retry rule. */
export function apiRequest<T = unknown>(
  path: string,
  init: RequestInit = {},
  options: RequestOptions = {},
): Promise<T> {
  return sendWithRetry<T>(path, () => ({ ...init, signal: options.signal ?? init.signal }), options);
}

const JSON_HEADERS = { "Content-Type": "application/json" };

export function postJson<T = unknown>(
  path: string,
  body: unknown,
  token?: string | null,
  options: RequestOptions = {},
) {
  return apiRequest<T>(
    path,
    { method: "POST", headers: { ...JSON_HEADERS, ...authHeaders(token) }, body: JSON.stringify(body) },
    options,
  );
}

export function postEmpty<T = unknown>(path: string, token?: string | null) {
  return apiRequest<T>(path, { method: "POST", headers: authHeaders(token) });
}

export function getJson<T = unknown>(path: string, token?: string | null, options: { signal?: AbortSignal } = {}) {
  return apiRequest<T>(path, { method: "GET", headers: authHeaders(token) }, { signal: options.signal });
}

export function deleteRequest<T = unknown>(path: string, token?: string | null, options: RequestOptions = {}) {
  return apiRequest<T>(path, { method: "DELETE", headers: authHeaders(token) }, options);
}

export function patchJson<T = unknown>(path: string, body: unknown, token?: string | null) {
  return apiRequest<T>(path, {
    method: "PATCH",
    headers: { ...JSON_HEADERS, ...authHeaders(token) },
    body: JSON.stringify(body),
  });
}

export function pagedPath(path: string, pageNumber: number, pageSize: number): string {
  return `${path}?page_number=${pageNumber}&page_size=${pageSize}`;
}

// ---- the service's answers ------------------------------------------------------------------

/** The token answer of a sign-in: the login-token record plus whether the account is new. */
export interface TokenAnswer extends AuthTokenData {
  is_new_user?: boolean;
}

export interface RefreshAnswer {
  access_token: string;
  refresh_token: string;
  expires_at: number;
}

export interface UserRecord {
  username: string;
  mobile_phone?: string;
  avatar_url?: string;
  api_key?: string;
  credits?: number;
  used_credits?: number;
  total_credits?: number;
  is_first_purchase_discount?: boolean;
  [key: string]: unknown;
}

// ---- endpoint operations -------------------------------------------------------------------

/**
 * Asks the service to send a code. The service answers a sent code with no content: an answer
 * with a body (even `null` or `{}`) is not its answer, and no code counts as sent.
 */
export async function requestOtp(body: { mobile_phone: string; captcha_verify_param: string }): Promise<void> {
  const answer = await postJson<unknown>("/auth/otp", { ...body, channel: 1 });
  if (answer !== undefined) throw unexpectedAnswer();
}

/** Whether an answer carries the tokens of a session: both tokens as texts and the expiry. */
export function hasSessionTokens(value: unknown): value is RefreshAnswer {
  if (!isRecord(value)) return false;
  return (
    typeof value.access_token === "string" &&
    value.access_token !== "" &&
    typeof value.refresh_token === "string" &&
    value.refresh_token !== "" &&
    typeof value.expires_at === "number" &&
    Number.isFinite(value.expires_at)
  );
}

const flagOrNull = (value: unknown) => (typeof value === "boolean" ? value : null);

/** The sign-in; an answer without the session's tokens fails as an unexpected answer. */
export async function createTokens(body: {
  mobile_phone: string;
  otp: string;
  referral_code?: string;
}): Promise<TokenAnswer> {
  const request: Record<string, unknown> = { mobile_phone: body.mobile_phone, otp: body.otp };
  if (body.referral_code) request.referral_code = body.referral_code;
  request.channel = 1;
  const answer = await postJson<unknown>("/auth/tokens", request);
  if (!hasSessionTokens(answer)) throw unexpectedAnswer();
  const tokens = answer as unknown as Record<string, unknown>;
  return {
    access_token: answer.access_token,
    refresh_token: answer.refresh_token,
    expires_at: answer.expires_at,
    credit_upgrade_confirmed: flagOrNull(tokens.credit_upgrade_confirmed),
    expert_feature_confirmed: flagOrNull(tokens.expert_feature_confirmed),
    sdk_access_key: typeof tokens.sdk_access_key === "string" ? tokens.sdk_access_key : null,
    is_new_user: tokens.is_new_user === true,
  };
}

export const refreshTokens = (refreshToken: string) =>
  postJson<RefreshAnswer>("/auth/tokens/refresh", { refresh_token: refreshToken }, null, { skipAutoLogout: true });

export const deleteTokens = (token: string) => deleteRequest<void>("/auth/tokens", token, { skipAutoLogout: true });

export const getUser = (token: string) => getJson<UserRecord>("/users", token);

export const updateUser = (token: string, body: { username: string } | { avatar_url: string }) =>
  patchJson<void>("/users", body, token);

/**
 * Multipart upload of the avatar (field `avatar`, "avatar.png"); only an Authorization header.
 * An answer without the picture's address fails as an unexpected answer.
 */
export function uploadImage(token: string, image: Blob): Promise<{ avatar_url: string }> {
  const makeInit = async (): Promise<RequestInit> => {
    const form = new FormData();
    form.append("avatar", image, "avatar.png");
    if (!isDesktopShell()) return { method: "POST", headers: authHeaders(token), body: form };
    // The shell's fetch takes bytes: the form is encoded here, with its boundary in the type.
    const encoded = await encodeFileForm("avatar", image, "avatar.png");
    const headers: Record<string, string> = authHeaders(token);
    headers["Content-Type"] = encoded.contentType;
    return { method: "POST", headers, body: encoded.body };
  };
  return sendWithRetry<unknown>("/upload/image", makeInit, {}).then((answer) => {
    // Only an address to point the user record at counts as an upload.
    if (!isRecord(answer) || typeof answer.avatar_url !== "string" || answer.avatar_url.trim() === "") {
      throw unexpectedAnswer();
    }
    return { avatar_url: answer.avatar_url };
  });
}

export const getReferrals = (token: string) => getJson<Record<string, unknown>>("/referrals", token);

export const fetchExperts = (token: string, signal?: AbortSignal) =>
  getJson<{ experts: unknown }>("/experts", token, { signal });

export const confirmExpertFeature = (token: string) =>
  postEmpty<{ confirmed: boolean }>("/users/expert-feature-confirmation", token);

export const confirmCreditUpgrade = (token: string) => postEmpty<void>("/users/credit-upgrade-confirmation", token);

export const createRedemption = (token: string, body: unknown) =>
  postJson<unknown>("/credits/redemptions", body, token);

export const getRedemptions = (token: string, pageNumber: number, pageSize: number) =>
  getJson<unknown>(pagedPath("/credits/redemptions", pageNumber, pageSize), token);

export const getCreditLedger = (token: string, pageNumber: number, pageSize: number) =>
  getJson<unknown>(pagedPath("/credits/ledger", pageNumber, pageSize), token);

export const getBenefitPackages = (token: string, pageNumber: number, pageSize: number) =>
  getJson<unknown>(pagedPath("/credits/benefit-packages", pageNumber, pageSize), token);

export const createOrder = (token: string, body: unknown, options: RequestOptions = {}) =>
  postJson<unknown>("/orders", body, token, options);

export const getOrders = (token: string, pageNumber: number, pageSize: number) =>
  getJson<unknown>(pagedPath("/orders", pageNumber, pageSize), token);

export const getOrderStatus = (token: string, orderNo: string, signal?: AbortSignal) =>
  getJson<unknown>(`/orders/${encodeURIComponent(orderNo)}`, token, { signal });

export const getClientConfig = (signal?: AbortSignal) =>
  getJson<{ min_version?: unknown }>("/client/config", null, { signal });

/**
 * Whether the service's address shows a certificate that cannot be trusted, found with one small
 * request; false when it answers or fails otherwise. For views whose own failure cannot say why
 * (the CAPTCHA's frame).
 */
export async function serviceCertificateUntrusted(timeoutMs = 5000): Promise<boolean> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    await getClientConfig(controller.signal);
    return false;
  } catch (error) {
    return error instanceof UntrustedConnectionError;
  } finally {
    clearTimeout(timer);
  }
}
