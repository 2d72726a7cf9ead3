import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../shell/fake-bridge";
import { createFakeService, FAKE_SERVICE_DEPLOYMENT, type FakeService, json } from "./fake-service";

const hoisted = vi.hoisted(() => ({ service: null as FakeService | null }));
vi.mock("../shell/native", () => ({
  shellFetch: (url: string, init?: RequestInit) => hoisted.service!.fetch(url, init),
}));

const { getUser } = await import("./api-client");
const auth = await import("./auth-store");
const { readCachedUser, writeCachedUser } = await import("./user-cache");
const { serviceAwayFailure } = await import("./service-away");

interface StoredRecord {
  access_token: string;
  refresh_token: string;
  expires_at: number;
  credit_upgrade_confirmed?: boolean;
  expert_feature_confirmed?: boolean;
  sdk_access_key?: string;
}

/** The native side: the keyring record (merged like the shell merges it) and the API key. */
function installNative() {
  const native = {
    record: null as StoredRecord | null,
    apiKey: null as string | null,
    calls: [] as Array<{ name: string; args: Record<string, unknown>; signedIn: boolean }>,
    failures: new Map<string, number>(),
    names: () => native.calls.map((c) => c.name),
    fail(name: string, times = 1) {
      native.failures.set(name, times);
    },
  };
  installFakeBridge(async (name, args) => {
    const a = (args ?? {}) as Record<string, unknown>;
    native.calls.push({ name, args: a, signedIn: auth.isAuthenticated() });
    const left = native.failures.get(name) ?? 0;
    if (left > 0) {
      native.failures.set(name, left - 1);
      throw "Secret Service is not available";
    }
    switch (name) {
      case "auth_restore_token":
        return native.record;
      case "auth_store_token": {
        const old = native.record ?? ({} as Partial<StoredRecord>);
        const keep = <T>(given: unknown, stored: T | undefined) => (given === null ? stored : (given as T));
        native.record = {
          access_token: a.accessToken as string,
          refresh_token: a.refreshToken as string,
          expires_at: a.expiresAt as number,
          credit_upgrade_confirmed: keep(a.creditUpgradeConfirmed, old.credit_upgrade_confirmed),
          expert_feature_confirmed: keep(a.expertFeatureConfirmed, old.expert_feature_confirmed),
          sdk_access_key: keep(a.sdkAccessKey, old.sdk_access_key),
        };
        return null;
      }
      case "auth_clear_token":
        native.record = null;
        return null;
      case "velquor_set_api_key":
        native.apiKey = a.token as string;
        return null;
      default:
        return null;
    }
  });
  vi.stubGlobal("__VELQUOR_DEPLOYMENT__", FAKE_SERVICE_DEPLOYMENT);
  return native;
}

let service: FakeService;
let native: ReturnType<typeof installNative>;

beforeEach(() => {
  vi.stubGlobal("indexedDB", new IDBFactory());
  localStorage.clear();
  service = createFakeService();
  hoisted.service = service;
  native = installNative();
  auth.resetAuthForTesting();
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

const signIn = async () => {
  const tokens = service.issue();
  await auth.login({ ...tokens, credit_upgrade_confirmed: true, expert_feature_confirmed: false, is_new_user: false });
  return tokens;
};

/** Stores a login as an earlier run left it. */
const storedLogin = (overrides: Partial<StoredRecord> = {}) => {
  const tokens = service.issue();
  native.record = { ...tokens, credit_upgrade_confirmed: true, expert_feature_confirmed: true, ...overrides };
  return tokens;
};

describe("signing in", () => {
  it("stores the record first and writes the trimmed API key before the user counts as signed in", async () => {
    const tokens = await signIn();
    expect(native.names()).toEqual(["auth_store_token", "velquor_set_api_key"]);
    expect(native.calls[0]!.args).toEqual({
      accessToken: tokens.access_token,
      refreshToken: tokens.refresh_token,
      expiresAt: tokens.expires_at,
      creditUpgradeConfirmed: true,
      expertFeatureConfirmed: false,
      sdkAccessKey: "sk-engine",
    });
    expect(native.calls[1]).toMatchObject({ args: { token: "ak-secret" }, signedIn: false });
    expect(auth.isAuthenticated()).toBe(true);
    expect(auth.userInfo()?.api_key).toBe(" ak-secret ");
    const cached = await readCachedUser();
    expect(cached).toMatchObject({ username: "用户8000", mobile_phone: "13800138000" });
    expect(cached).not.toHaveProperty("api_key");
  });

  it("waits for an API key that arrives on the third retry, and gives up after five", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    service.withoutApiKey(3);
    const first = signIn();
    await vi.advanceTimersByTimeAsync(3000);
    await first;
    expect(service.calls("/users")).toBe(4);
    expect(auth.isAuthenticated()).toBe(true);

    await auth.logout();
    service.withoutApiKey(100);
    const second = signIn().catch((e: Error) => e);
    await vi.advanceTimersByTimeAsync(5000);
    expect(await second).toEqual(new Error(auth.API_KEY_ERROR));
    expect(auth.isAuthenticated()).toBe(false);
    expect(native.record).toBeNull();
    expect(native.apiKey).toBe("");
  });

  it("rejects without changing anything when the record cannot be stored", async () => {
    native.fail("auth_store_token");
    await expect(signIn()).rejects.toBe("Secret Service is not available");
    expect(native.names()).toEqual(["auth_store_token"]);
    expect(auth.isAuthenticated()).toBe(false);
    expect(service.calls("/users")).toBe(0);
  });
});

describe("the start-up check", () => {
  it("restores a stored login online and hands over the API key", async () => {
    storedLogin();
    await auth.initAuth();
    expect([auth.isAuthReady(), auth.isAuthenticated(), native.apiKey]).toEqual([true, true, "ak-secret"]);
    expect(auth.expertFeatureConfirmed()).toBe(true);
  });

  it("clears a record whose session ends now", async () => {
    storedLogin({ expires_at: Math.floor(Date.now() / 1000) });
    await writeCachedUser({ username: "cached" });
    await auth.initAuth();
    expect([auth.isAuthReady(), auth.isAuthenticated(), native.record, native.apiKey]).toEqual([true, false, null, ""]);
    expect(await readCachedUser()).toBeNull();
    expect(service.calls("/users")).toBe(0);
  });

  it("starts offline from the cached record without touching the API key", async () => {
    storedLogin();
    await writeCachedUser({ username: "cached", mobile_phone: "13800138000", api_key: "never" });
    service.once("/users", () => json(503, { error: "down" }));
    await auth.initAuth();
    expect([auth.isAuthenticated(), auth.userInfo()]).toEqual([
      true,
      { username: "cached", mobile_phone: "13800138000" },
    ]);
    expect(native.names()).not.toContain("velquor_set_api_key");
    expect(native.names()).not.toContain("auth_clear_token");
  });

  it("stays signed out offline without a cached record and keeps the stored login", async () => {
    const tokens = storedLogin();
    service.once("/users", () => Promise.reject(new TypeError("Failed to fetch")));
    await auth.initAuth();
    expect([auth.isAuthReady(), auth.isAuthenticated()]).toEqual([true, false]);
    expect(native.record?.refresh_token).toBe(tokens.refresh_token);
  });

  it("refreshes an expired access token once and keeps the engine key and flags in the record", async () => {
    const before = storedLogin({ sdk_access_key: "sk-engine" });
    service.expireAccess();
    await auth.initAuth();
    expect(auth.isAuthenticated()).toBe(true);
    expect(service.calls("/auth/tokens/refresh")).toBe(1);
    expect(native.record).toMatchObject({
      credit_upgrade_confirmed: true,
      expert_feature_confirmed: true,
      sdk_access_key: "sk-engine",
    });
    expect(native.record!.refresh_token).not.toBe(before.refresh_token);
    const store = native.calls.find((c) => c.name === "auth_store_token")!;
    expect(store.args).toMatchObject({
      creditUpgradeConfirmed: null,
      expertFeatureConfirmed: null,
      sdkAccessKey: null,
    });
  });

  it("signs out when the service refuses the refresh too", async () => {
    storedLogin();
    await writeCachedUser({ username: "cached" });
    service.expireAccess();
    service.expireRefresh();
    await auth.initAuth();
    expect([auth.isAuthReady(), auth.isAuthenticated(), native.record, native.apiKey]).toEqual([true, false, null, ""]);
    expect(await readCachedUser()).toBeNull();
  });
});

describe("a start while the service does not answer", () => {
  const cachedUser = { username: "cached", mobile_phone: "13800138000" };
  const gatewayPage = () =>
    new Response("<html><body>Bad Gateway</body></html>", { status: 502, headers: { "Content-Type": "text/html" } });
  /** A request the service takes and does not answer until `cut` (the HTTP layer's deadline). */
  const held = () => {
    let cut!: () => void;
    const answer = new Promise<Response>((_resolve, reject) => (cut = () => reject(new TypeError("timed out"))));
    return { answer, cut: () => cut() };
  };

  it.each([
    ["the user record held", () => {}, "/users"],
    ["the token refresh held", () => service.expireAccess(), "/auth/tokens/refresh"],
  ])(
    "with %s it starts from the kept record at once and catches up when the service answers",
    async (_n, arrange, path) => {
      storedLogin();
      await writeCachedUser(cachedUser);
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
      arrange();
      const hold = held();
      service.once(path, () => hold.answer);
      const started = auth.initAuth();
      await vi.advanceTimersByTimeAsync(auth.START_CHECK_WAIT_MS + 100);
      await started;
      expect([auth.isAuthReady(), auth.isAuthenticated(), auth.userInfo()]).toEqual([true, true, cachedUser]);
      // What the start asks next (the expert catalogue) is not held a second time.
      expect(serviceAwayFailure()).not.toBeNull();
      expect(native.names()).not.toContain("velquor_set_api_key");

      hold.cut();
      await vi.advanceTimersByTimeAsync(auth.RECHECK_PAUSES_MS[0]);
      await vi.waitFor(() => expect(native.apiKey).toBe("ak-secret"));
      expect(auth.userInfo()).toEqual(service.user);
      vi.useRealTimers();
      expect(await readCachedUser()).toEqual({ username: "用户8000", mobile_phone: "13800138000", avatar_url: "" });
      expect(native.names()).not.toContain("auth_clear_token");
    },
  );

  it("a refusal that arrives after the start still ends the login", async () => {
    storedLogin();
    await writeCachedUser(cachedUser);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let answer!: () => void;
    service.once("/users", () => new Promise<Response>((resolve) => (answer = () => resolve(json(401, {})))));
    const started = auth.initAuth();
    await vi.advanceTimersByTimeAsync(auth.START_CHECK_WAIT_MS + 100);
    await started;
    expect(auth.isAuthenticated()).toBe(true);
    service.expireRefresh();
    answer();
    await vi.waitFor(() => expect(auth.isAuthenticated()).toBe(false));
    expect([native.record, native.apiKey]).toEqual([null, ""]);
  });

  it.each([
    ["no answer", () => Promise.reject(new TypeError("Failed to fetch"))],
    ["a server fault", () => json(503, { error: "down" })],
    ["a gateway's page", gatewayPage],
  ])("a user record without the API key followed by %s keeps the stored login", async (_n, fault) => {
    const tokens = storedLogin();
    await writeCachedUser(cachedUser);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { api_key: _key, ...keyless } = service.user;
    service.once("/users", () => json(200, keyless));
    for (let i = 0; i < auth.API_KEY_ATTEMPTS; i++) service.once("/users", fault);
    const started = auth.initAuth();
    await vi.advanceTimersByTimeAsync(auth.API_KEY_ATTEMPTS * auth.API_KEY_RETRY_MS);
    await started;
    expect([auth.isAuthenticated(), auth.userInfo()]).toEqual([true, cachedUser]);
    expect(native.record?.refresh_token).toBe(tokens.refresh_token);
    expect(native.names()).not.toContain("auth_clear_token");

    await vi.advanceTimersByTimeAsync(auth.RECHECK_PAUSES_MS[0]);
    await vi.waitFor(() => expect(native.apiKey).toBe("ak-secret"));
  });

  it("a user record that never has the API key ends the stored login", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    storedLogin();
    service.withoutApiKey(100);
    const started = auth.initAuth();
    await vi.advanceTimersByTimeAsync(auth.API_KEY_ATTEMPTS * auth.API_KEY_RETRY_MS);
    await started;
    expect([auth.isAuthReady(), auth.isAuthenticated(), native.record, native.apiKey]).toEqual([true, false, null, ""]);
  });
});

describe("token refresh", () => {
  it("lets five concurrent 401 answers share one refresh and retries each with the new token", async () => {
    await signIn();
    service.expireAccess();
    const answers = await Promise.all(Array.from({ length: 5 }, () => getUser(auth.getAccessToken()!)));
    expect(answers.map((a) => a.username)).toEqual(Array(5).fill("用户8000"));
    expect(service.calls("/auth/tokens/refresh")).toBe(1);
    const retried = service.sentAuthorizations("/users").slice(-5);
    expect(new Set(retried)).toEqual(new Set([`Bearer ${auth.getAccessToken()}`]));
  });

  it("answers stale when a sign-out happened while the refresh was on its way", async () => {
    await signIn();
    let answer!: () => void;
    service.once(
      "/auth/tokens/refresh",
      () =>
        new Promise<Response>(
          (resolve) =>
            (answer = () =>
              resolve(
                json(200, {
                  access_token: "at-late",
                  refresh_token: "rt-late",
                  expires_at: Math.floor(Date.now() / 1000) + 60,
                }),
              )),
        ),
    );
    const outcome = auth.refreshAccessToken();
    await vi.waitFor(() => expect(answer).toBeDefined());
    await auth.logout();
    const stores = native.names().filter((n) => n === "auth_store_token").length;
    answer();
    expect(await outcome).toEqual({ status: "stale" });
    expect(native.names().filter((n) => n === "auth_store_token").length).toBe(stores);
    expect([auth.getAccessToken(), native.record]).toEqual([null, null]);
  });

  it("answers success when the service refreshed but the store failed, and stores again later", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await signIn();
    native.fail("auth_store_token", 1);
    const outcome = await auth.refreshAccessToken();
    expect(outcome).toMatchObject({ status: "success" });
    const token = (outcome as { token: string }).token;
    expect(auth.getAccessToken()).toBe(token);
    expect(native.record?.access_token).not.toBe(token);
    expect(console.warn).toHaveBeenCalledWith("[auth] failed to store refreshed tokens, retrying", expect.anything());
    await vi.advanceTimersByTimeAsync(auth.STORE_RETRY_DELAYS_MS[0]);
    expect(native.record).toMatchObject({ access_token: token, sdk_access_key: "sk-engine" });
  });

  it("clears the session when the refresh token is refused", async () => {
    await signIn();
    service.expireRefresh();
    expect(await auth.refreshAccessToken()).toEqual({ status: "expired" });
    expect([auth.isAuthenticated(), native.record, native.apiKey]).toEqual([false, null, ""]);
  });
});

describe("signing out", () => {
  it("clears the record, the key and the cache, and revokes the tokens at the service", async () => {
    const tokens = await signIn();
    await auth.logout();
    expect([auth.isAuthenticated(), auth.userInfo(), auth.getAccessToken(), native.record, native.apiKey]).toEqual([
      false,
      null,
      null,
      null,
      "",
    ]);
    expect(await readCachedUser()).toBeNull();
    await vi.waitFor(() =>
      expect(service.sentAuthorizations("/auth/tokens")).toEqual([`Bearer ${tokens.access_token}`]),
    );
  });

  it("when the record could not be removed, the next start removes it first and never signs in offline", async () => {
    await signIn();
    native.fail("auth_clear_token");
    await auth.logout();
    expect(native.record).not.toBeNull();
    await writeCachedUser({ username: "cached" });
    service.once("/users", () => Promise.reject(new TypeError("Failed to fetch")));

    // The next start cannot remove it either: signed out all the same.
    auth.resetAuthForTesting();
    native.fail("auth_clear_token");
    await auth.initAuth();
    expect([auth.isAuthReady(), auth.isAuthenticated()]).toEqual([true, false]);
    expect(native.names()).not.toContain("auth_restore_token");

    // The one after removes it and starts signed out.
    auth.resetAuthForTesting();
    native.calls.length = 0;
    await auth.initAuth();
    expect(native.names().slice(0, 2)).toEqual(["auth_clear_token", "auth_restore_token"]);
    expect([auth.isAuthenticated(), native.record]).toEqual([false, null]);
    expect(localStorage.getItem(auth.SIGN_OUT_PENDING_KEY)).toBeNull();
  });
});

describe("answers the service should not give", () => {
  const html = (status: number) =>
    new Response("<html><body><h1>Bad Gateway</h1></body></html>", {
      status,
      headers: { "Content-Type": "text/html" },
    });
  const cachedUser = { username: "cached", mobile_phone: "13800138000" };

  it.each([
    ["a server fault", () => json(500, { error: "boom" })],
    ["a gateway's HTML page", () => html(502)],
    ["no answer", () => Promise.reject(new TypeError("Failed to fetch"))],
    ["success with an HTML page", () => html(200)],
    ["success without tokens", () => json(200, {})],
  ])("a refresh of an expired access token answered with %s starts offline and keeps the login", async (_n, answer) => {
    const tokens = storedLogin();
    await writeCachedUser(cachedUser);
    service.expireAccess();
    service.once("/auth/tokens/refresh", answer);
    await auth.initAuth();
    expect([auth.isAuthReady(), auth.isAuthenticated(), auth.userInfo()]).toEqual([true, true, cachedUser]);
    expect(native.record?.refresh_token).toBe(tokens.refresh_token);
    expect(native.names()).not.toContain("auth_clear_token");
    expect(native.names()).not.toContain("velquor_set_api_key");
    expect(await readCachedUser()).toEqual(cachedUser);

    // The service is back: the next call refreshes with the kept login and goes on signed in.
    expect((await getUser(auth.getAccessToken()!)).username).toBe("用户8000");
    expect(auth.isAuthenticated()).toBe(true);
  });

  const notARecord: Array<[string, () => Response]> = [
    ["null", () => json(200, null)],
    ["{}", () => json(200, {})],
    ["only api_key", () => json(200, { api_key: "ak" })],
    ["a list", () => json(200, [service.user])],
    ["a name that is not text", () => json(200, { ...service.user, username: 8000 })],
    ["an HTML page", () => html(200)],
  ];

  it.each(notARecord)("a /users answer of %s at start counts as a failed check: offline start", async (_n, answer) => {
    storedLogin();
    await writeCachedUser(cachedUser);
    service.once("/users", answer);
    await auth.initAuth();
    expect([auth.isAuthenticated(), auth.userInfo()]).toEqual([true, cachedUser]);
    expect(native.record).not.toBeNull();
    expect(native.names()).not.toContain("velquor_set_api_key");
  });

  it.each(notARecord)("a refreshed user record of %s replaces nothing", async (_n, answer) => {
    await signIn();
    const before = auth.userInfo();
    service.once("/users", answer);
    await auth.refreshUserInfo();
    expect(auth.userInfo()).toBe(before);
    expect(await readCachedUser()).toEqual({ username: "用户8000", mobile_phone: "13800138000", avatar_url: "" });
    expect(auth.isAuthenticated()).toBe(true);
  });

  it.each([
    [
      "credits as text and a number as the avatar",
      { credits: "12", used_credits: 3, avatar_url: 7, is_first_purchase_discount: "true" },
      { username: "用户8000", mobile_phone: "13800138000", api_key: " ak-secret ", used_credits: 3 },
    ],
    [
      "members the page does not know",
      { role: "admin", credits: 5 },
      { username: "用户8000", mobile_phone: "13800138000", api_key: " ak-secret ", avatar_url: "", credits: 5 },
    ],
  ])("a refreshed user record with %s keeps only members of the right type", async (_n, changes, kept) => {
    await signIn();
    service.once("/users", () => json(200, { ...service.user, ...changes }));
    await auth.refreshUserInfo();
    expect(auth.userInfo()).toEqual(kept);
  });

  it("a refreshed record of another number, or with a number that is not text, replaces nothing", async () => {
    await signIn();
    const before = auth.userInfo();
    for (const mobile_phone of ["13900139000", 13800138000, undefined]) {
      service.once("/users", () => json(200, { ...service.user, mobile_phone }));
      await auth.refreshUserInfo();
      expect(auth.userInfo()).toBe(before);
    }
  });

  it("a user record that arrives after sign-out is dropped, also from the cache", async () => {
    await signIn();
    let answer!: () => void;
    service.once("/users", () => new Promise<Response>((resolve) => (answer = () => resolve(json(200, service.user)))));
    const refreshing = auth.refreshUserInfo();
    await vi.waitFor(() => expect(answer).toBeDefined());
    await auth.logout();
    answer();
    await refreshing;
    expect([auth.userInfo(), auth.isAuthenticated()]).toEqual([null, false]);
    expect(await readCachedUser()).toBeNull();
  });

  it("a sign-in whose user record is not one fails with the sign-in's own text and keeps nothing", async () => {
    service.once("/users", () => json(200, { api_key: "ak" }));
    await expect(signIn()).rejects.toThrow(auth.SIGN_IN_FAILED);
    expect([auth.isAuthenticated(), native.record, native.apiKey]).toEqual([false, null, ""]);
  });
});
