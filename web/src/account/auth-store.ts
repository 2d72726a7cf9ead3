// The sign-in state: who is signed in, the tokens (in memory only; the record itself lives
// in the system keyring on the native side), the user record and its offline cache, and the
// account's API key handed to the engine's configuration. A module-level singleton: its
// refresh and sign-out are registered with the service client when this module loads.
import { createSignal } from "solid-js";
import {
  ApiError,
  deleteTokens,
  getUser,
  hasSessionTokens,
  type RefreshOutcome,
  refreshOutcomeOf,
  refreshTokens,
  setLogoutHandler,
  setRefreshHandler,
  type TokenAnswer,
  type UserRecord,
  unexpectedAnswer,
} from "./api-client";
import { clearToken, restoreToken, type StoreTokenArgs, storeToken, writeApiKey } from "./native-auth";
import { noteServiceAway, serviceAwayFailure } from "./service-away";
import { deleteCachedUser, readCachedUser, writeCachedUser } from "./user-cache";
import { userRecordFrom } from "./user-record";

export const API_KEY_ERROR = "API Key 初始化失败，请稍后重试";
export const INVALID_LOGIN_STATE = "登录状态无效，请重新登录";
/** A sign-in whose user record did not arrive as one. */
export const SIGN_IN_FAILED = "登录失败，请稍后重试";
export const API_KEY_ATTEMPTS = 5;
export const API_KEY_RETRY_MS = 1000;
/**
 * How long a start with a kept user record waits for the service to check the stored login: then
 * it starts from the kept record, and the check goes on behind the page.
 */
export const START_CHECK_WAIT_MS = 1500;
/** Pauses before a login the service could not check is checked again (the last one repeats). */
export const RECHECK_PAUSES_MS = [5_000, 10_000, 20_000, 30_000] as const;
/** Waits before the native store of refreshed tokens is tried again after a failure. */
export const STORE_RETRY_DELAYS_MS = [1000, 5000, 30_000, 120_000] as const;
/**
 * Set when a sign-out could not remove the stored login: the next start clears it first and
 * never signs the user in from it.
 */
export const SIGN_OUT_PENDING_KEY = "velquor.sign-out-pending.v1";

const [isAuthenticated, setAuthenticated] = createSignal(false);
const [isAuthReady, setAuthReady] = createSignal(false);
const [userInfo, setUserInfo] = createSignal<UserRecord | null>(null);
const [accessToken, setAccessToken] = createSignal<string | null>(null);
const [refreshToken, setRefreshToken] = createSignal<string | null>(null);
const [expiresAt, setExpiresAt] = createSignal<number | null>(null);
const [creditUpgradeConfirmed, setCreditUpgradeConfirmed] = createSignal<boolean | null>(null);
const [expertFeatureConfirmed, setExpertFeatureConfirmed] = createSignal<boolean | null>(null);

export { creditUpgradeConfirmed, expertFeatureConfirmed, isAuthenticated, isAuthReady, userInfo };

const nowSeconds = () => Math.floor(Date.now() / 1000);
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const trimmedKey = (user: UserRecord | null | undefined) =>
  typeof user?.api_key === "string" ? user.api_key.trim() : "";

export function getAccessToken(): string | null {
  return accessToken();
}

// Counts the sessions of this page: a sign-in or a restored login begins one, a sign-out ends
// it. An answer is applied only while the session that asked for it is still the current one.
let session = 0;

/** The user record of a `/users` answer; anything else fails as a service fault. */
async function fetchUser(token: string): Promise<UserRecord> {
  const user = userRecordFrom(await getUser(token));
  if (!user) throw unexpectedAnswer();
  return user;
}

/** Whether a 401 that reached us means the service refused the session (not merely was away). */
function sessionRefused(error: unknown): boolean {
  if (!(error instanceof ApiError) || error.status !== 401) return false;
  const outcome = refreshOutcomeOf(error);
  return outcome !== "unavailable" && outcome !== "stale";
}

// ---- the sign-out marker ------------------------------------------------------------------

function signOutPending(): boolean {
  try {
    return localStorage.getItem(SIGN_OUT_PENDING_KEY) !== null;
  } catch {
    return false;
  }
}

function setSignOutPending(pending: boolean): void {
  try {
    if (pending) localStorage.setItem(SIGN_OUT_PENDING_KEY, "1");
    else localStorage.removeItem(SIGN_OUT_PENDING_KEY);
  } catch {
    // Storage that cannot be written cannot hold the marker either.
  }
}

// ---- storing refreshed tokens, retried until it works ----------------------------------------

let pendingStore: StoreTokenArgs | null = null;
let storeRetryTimer: ReturnType<typeof setTimeout> | undefined;

function cancelStoreRetry(): void {
  pendingStore = null;
  if (storeRetryTimer !== undefined) clearTimeout(storeRetryTimer);
  storeRetryTimer = undefined;
}

async function flushPendingStore(attempt: number): Promise<void> {
  const args = pendingStore;
  if (!args) return;
  try {
    await storeToken(args);
    if (pendingStore === args) pendingStore = null;
  } catch (error) {
    if (pendingStore !== args) return;
    const delay = STORE_RETRY_DELAYS_MS[attempt];
    console.warn("[auth] failed to store refreshed tokens, retrying", error);
    if (delay === undefined) return;
    storeRetryTimer = setTimeout(() => {
      storeRetryTimer = undefined;
      void flushPendingStore(attempt + 1);
    }, delay);
  }
}

/** Stores the tokens a refresh brought; a failure is retried later and never fails the refresh. */
async function persistRefreshedTokens(args: StoreTokenArgs): Promise<void> {
  cancelStoreRetry();
  pendingStore = args;
  await flushPendingStore(0);
}

// ---- the session ---------------------------------------------------------------------------

function forgetSession(): void {
  session += 1;
  cancelStoreRetry();
  cancelRecheck();
  setAccessToken(null);
  setRefreshToken(null);
  setExpiresAt(null);
  setCreditUpgradeConfirmed(null);
  setExpertFeatureConfirmed(null);
  setUserInfo(null);
  setAuthenticated(false);
}

async function clearSession(): Promise<void> {
  if (!(await clearToken())) setSignOutPending(true);
  await writeApiKey("");
  await deleteCachedUser();
  forgetSession();
}

/**
 * The API key could not be had. `passingFault` is the failure of an attempt that got no user
 * record at all (the service away or failing): then the missing key says nothing about the
 * account, and a stored login is kept.
 */
class ApiKeyUnavailable extends Error {
  constructor(readonly passingFault: unknown) {
    super(API_KEY_ERROR);
  }
}

async function ensureApiKey(user: UserRecord, token: string, context: "initAuth" | "login"): Promise<UserRecord> {
  if (trimmedKey(user)) return user;
  let passingFault: unknown = null;
  for (let attempt = 1; attempt <= API_KEY_ATTEMPTS; attempt++) {
    await sleep(API_KEY_RETRY_MS);
    try {
      const again = await fetchUser(accessToken() ?? token);
      if (trimmedKey(again)) return again;
    } catch (error) {
      if (sessionRefused(error)) throw error;
      passingFault = error;
    }
  }
  console.warn(`[auth] ${context}: the user record has no API key`);
  throw new ApiKeyUnavailable(passingFault);
}

function applyTokens(tokens: {
  access_token: string;
  refresh_token: string;
  expires_at: number;
  credit_upgrade_confirmed?: boolean | null;
  expert_feature_confirmed?: boolean | null;
}): void {
  session += 1;
  setAccessToken(tokens.access_token);
  setRefreshToken(tokens.refresh_token);
  setExpiresAt(tokens.expires_at);
  setCreditUpgradeConfirmed(tokens.credit_upgrade_confirmed ?? null);
  setExpertFeatureConfirmed(tokens.expert_feature_confirmed ?? null);
}

// ---- checking a stored login ----------------------------------------------------------------

/** What the service said of a stored login. */
type Check =
  | { kind: "verified"; user: UserRecord }
  /** The service refused the session, or its user record never had an API key. */
  | { kind: "ended" }
  /** No word of the service (away, failing, answering wrong): the login stands. */
  | { kind: "unanswered"; error: unknown };

async function checkLogin(token: string): Promise<Check> {
  let user: UserRecord;
  try {
    user = await fetchUser(token);
  } catch (error) {
    return sessionRefused(error) ? { kind: "ended" } : { kind: "unanswered", error };
  }
  try {
    return { kind: "verified", user: await ensureApiKey(user, token, "initAuth") };
  } catch (error) {
    if (error instanceof ApiKeyUnavailable && error.passingFault !== null) {
      return { kind: "unanswered", error: error.passingFault };
    }
    return { kind: "ended" };
  }
}

async function applyVerifiedUser(user: UserRecord): Promise<void> {
  setUserInfo(user);
  setAuthenticated(true);
  await writeCachedUser(user);
  await writeApiKey(trimmedKey(user));
}

let recheckTimer: ReturnType<typeof setTimeout> | undefined;

function cancelRecheck(): void {
  if (recheckTimer !== undefined) clearTimeout(recheckTimer);
  recheckTimer = undefined;
}

/**
 * The login of this session could not be checked at start, and the page runs from the kept user
 * record: the check goes on until the service says something, then the page catches up.
 */
function recheckLater(check: Promise<Check>, asked: number, pauses = 0): void {
  void check.then(async (outcome) => {
    if (asked !== session) return;
    if (outcome.kind === "verified") {
      console.info("[auth] the stored login was checked; the user record is the service's");
      await applyVerifiedUser(outcome.user);
      return;
    }
    if (outcome.kind === "ended") {
      console.info("[auth] the service ended the stored login");
      await clearSession();
      return;
    }
    console.warn("[auth] the stored login could not be checked yet", outcome.error);
    const pause = RECHECK_PAUSES_MS[Math.min(pauses, RECHECK_PAUSES_MS.length - 1)]!;
    cancelRecheck();
    recheckTimer = setTimeout(() => {
      recheckTimer = undefined;
      const token = accessToken();
      if (asked !== session || !token) return;
      recheckLater(checkLogin(token), asked, pauses + 1);
    }, pause);
  });
}

/** The start-up check. Never rejects; `isAuthReady` is set last. */
export async function initAuth(): Promise<void> {
  console.info("[auth] initializing");
  try {
    if (signOutPending()) {
      // An earlier sign-out left the login stored: remove it before anything else.
      if (!(await clearToken())) {
        await deleteCachedUser();
        console.warn("[auth] stored login from an unfinished sign-out could not be cleared");
        return;
      }
      setSignOutPending(false);
    }
    const record = await restoreToken();
    if (!record) {
      console.info("[auth] no saved token found");
      setUserInfo(await readCachedUser());
      return;
    }
    if (nowSeconds() >= record.expires_at) {
      console.info("[auth] refresh token expired, clearing session");
      await clearSession();
      return;
    }
    applyTokens(record);
    const asked = session;
    console.info("[auth] restored token, verifying");
    const check = checkLogin(record.access_token);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const waited = new Promise<null>((resolve) => {
      timer = setTimeout(() => resolve(null), START_CHECK_WAIT_MS);
    });
    // With a kept user record the start waits a few seconds at most; without one there is
    // nothing to start from but the service's answer.
    const cached = await readCachedUser();
    const outcome = cached ? await Promise.race([check, waited]) : await check;
    clearTimeout(timer);
    if (outcome?.kind === "verified") {
      await applyVerifiedUser(outcome.user);
      console.info("[auth] init complete, authenticated");
      return;
    }
    if (outcome?.kind === "ended") {
      await clearSession();
      return;
    }
    if (outcome === null) {
      // Whatever asks the service next at this start is spared the same wait.
      if (!serviceAwayFailure())
        noteServiceAway(new Error(`no answer of the service within ${START_CHECK_WAIT_MS} ms`));
    } else {
      console.warn("[auth] the login could not be verified", outcome.error);
    }
    if (cached) {
      setUserInfo(cached);
      setAuthenticated(true);
      console.info("[auth] service unreachable, signed in from the cached user record");
      recheckLater(check, asked);
    } else {
      forgetSession();
      console.info("[auth] service unreachable and no cached user record, starting signed out");
    }
  } catch (error) {
    console.error("[auth] initialization failed", error);
    setAuthenticated(false);
  } finally {
    setAuthReady(true);
  }
}

/** Signs in with the token answer; rejects with the failure after clearing everything. */
export async function login(tokens: TokenAnswer): Promise<void> {
  console.info("[auth] login started");
  await storeToken({
    accessToken: tokens.access_token,
    refreshToken: tokens.refresh_token,
    expiresAt: tokens.expires_at,
    creditUpgradeConfirmed: tokens.credit_upgrade_confirmed ?? null,
    expertFeatureConfirmed: tokens.expert_feature_confirmed ?? null,
    sdkAccessKey: tokens.sdk_access_key ?? null,
  });
  setSignOutPending(false);
  applyTokens(tokens);
  try {
    const first = userRecordFrom(await getUser(tokens.access_token));
    if (!first) throw new Error(SIGN_IN_FAILED);
    const user = await ensureApiKey(first, tokens.access_token, "login");
    setUserInfo(user);
    await writeCachedUser(user);
    // The key first: the page restarts the engine as soon as the user counts as signed in.
    await writeApiKey(trimmedKey(user));
    setAuthenticated(true);
    console.info("[auth] login successful");
  } catch (error) {
    console.error("[auth] login failed", error);
    await clearSession();
    throw error instanceof ApiKeyUnavailable ? new Error(API_KEY_ERROR) : error;
  }
}

/** Signs out; never rejects on a service failure. */
export async function logout(): Promise<void> {
  console.info("[auth] logging out");
  const token = accessToken();
  await clearSession();
  if (token) {
    deleteTokens(token).catch((error: unknown) =>
      console.warn("[auth-store] Logout API call failed (ignored):", error),
    );
  }
}

/**
 * Fetches the user record again. Nothing is replaced when the answer is not a user record, is
 * another account's (the number differs), or arrives after the session that asked has ended.
 */
export async function refreshUserInfo(): Promise<void> {
  const token = accessToken();
  if (!token) return;
  const asked = session;
  try {
    const user = await fetchUser(token);
    if (asked !== session) {
      console.info("[auth] a user record arrived after its session ended; dropped");
      return;
    }
    const account = userInfo()?.mobile_phone;
    if (account !== undefined && user.mobile_phone !== account) {
      throw new Error("the user record is not the signed-in account's");
    }
    setUserInfo(user);
    await writeCachedUser(user);
  } catch (error) {
    console.warn("[auth-store] Failed to refresh userInfo:", error);
  }
}

async function runRefresh(): Promise<RefreshOutcome> {
  const sent = refreshToken();
  if (!sent) return { status: "unavailable" };
  const expiry = expiresAt();
  if (expiry !== null && nowSeconds() >= expiry) {
    console.warn("[auth] refresh token expired, skipping refresh");
    return { status: "expired" };
  }
  let answer: unknown;
  try {
    answer = await refreshTokens(sent);
  } catch (error) {
    if (refreshToken() !== sent) {
      console.info("[auth] refresh token changed during refresh, discarding result");
      return { status: "stale" };
    }
    if (error instanceof ApiError && error.status === 401) {
      console.warn("[auth] refresh token expired (401), clearing session");
      await clearSession();
      return { status: "expired" };
    }
    console.warn("[auth] token refresh failed", error);
    return { status: "unavailable" };
  }
  if (refreshToken() !== sent) {
    console.info("[auth] refresh token changed during refresh, discarding result");
    return { status: "stale" };
  }
  if (!hasSessionTokens(answer)) {
    console.warn("[auth] token refresh failed", new Error("the refresh answer has no tokens"));
    return { status: "unavailable" };
  }
  setAccessToken(answer.access_token);
  setRefreshToken(answer.refresh_token);
  setExpiresAt(answer.expires_at);
  await persistRefreshedTokens({
    accessToken: answer.access_token,
    refreshToken: answer.refresh_token,
    expiresAt: answer.expires_at,
    creditUpgradeConfirmed: null,
    expertFeatureConfirmed: null,
    sdkAccessKey: null,
  });
  console.info("[auth] token refreshed successfully");
  return { status: "success", token: answer.access_token };
}

let refreshInFlight: Promise<RefreshOutcome> | null = null;

/** The single-flight refresh: callers while one runs share it. */
export function refreshAccessToken(): Promise<RefreshOutcome> {
  if (!refreshInFlight) {
    refreshInFlight = runRefresh().finally(() => {
      refreshInFlight = null;
    });
  }
  return refreshInFlight;
}

export async function markCreditUpgradeConfirmed(): Promise<void> {
  const access = accessToken();
  const refresh = refreshToken();
  const expiry = expiresAt();
  if (!access || !refresh || expiry === null) throw new Error(INVALID_LOGIN_STATE);
  await storeToken({
    accessToken: access,
    refreshToken: refresh,
    expiresAt: expiry,
    creditUpgradeConfirmed: true,
    expertFeatureConfirmed: null,
    sdkAccessKey: null,
  });
  setCreditUpgradeConfirmed(true);
}

export async function markExpertFeatureConfirmed(): Promise<void> {
  setExpertFeatureConfirmed(true);
  const access = accessToken();
  const refresh = refreshToken();
  const expiry = expiresAt();
  if (!access || !refresh || expiry === null) return;
  try {
    await storeToken({
      accessToken: access,
      refreshToken: refresh,
      expiresAt: expiry,
      creditUpgradeConfirmed: null,
      expertFeatureConfirmed: true,
      sdkAccessKey: null,
    });
  } catch (error) {
    console.warn("[auth-store] Failed to cache expert feature confirmation:", error);
  }
}

setRefreshHandler(refreshAccessToken);
setLogoutHandler(logout);

/** The sign-in state as the page shell and the other stores read it. */
export const authStore = {
  isAuthReady,
  isAuthenticated,
  userInfo,
  creditUpgradeConfirmed,
  expertFeatureConfirmed,
  /** The signed-in mobile number; null when signed out. */
  account: (): string | null => userInfo()?.mobile_phone ?? null,
  /** The access token, as a reactive value. */
  accessToken: getAccessToken,
  getAccessToken,
  initAuth,
  login,
  logout,
  refreshUserInfo,
  refreshAccessToken,
  markCreditUpgradeConfirmed,
  markExpertFeatureConfirmed,
};
export type AuthStore = typeof authStore;

/** Back to the state of a fresh load (tests). */
export function resetAuthForTesting(): void {
  forgetSession();
  setAuthReady(false);
  refreshInFlight = null;
  setRefreshHandler(refreshAccessToken);
  setLogoutHandler(logout);
}
