import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ApiError,
  apiRequest,
  createTokens,
  deleteTokens,
  onServiceAnswer,
  readApiResponse,
  serviceCertificateUntrusted,
  type RefreshOutcome,
  refreshTokens,
  requestOtp,
  setLogoutHandler,
  uploadImage,
  setRefreshHandler,
  UNEXPECTED_ANSWER,
  UntrustedConnectionError,
} from "./api-client";
import { forgetServiceAway, serviceAwayFailure } from "./service-away";

const BASE = "https://svc.test/api";

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

interface Sent {
  url: string;
  method: string;
  authorization: string | null;
  body: string | null;
}

function installFetch(answer: (request: Sent, index: number) => Response | Promise<Response>) {
  const sent: Sent[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const request: Sent = {
        url,
        method: init.method ?? "GET",
        authorization: new Headers(init.headers).get("Authorization"),
        body: typeof init.body === "string" ? init.body : null,
      };
      sent.push(request);
      return answer(request, sent.length - 1);
    }),
  );
  return sent;
}

beforeEach(() => {
  vi.stubGlobal("__VELQUOR_DEPLOYMENT__", { service_api_base: ` ${BASE}// ` });
  setRefreshHandler(null);
  setLogoutHandler(null);
});

afterEach(() => {
  setRefreshHandler(null);
  setLogoutHandler(null);
});

async function failureOf(response: Response): Promise<ApiError> {
  try {
    await readApiResponse(response);
  } catch (error) {
    expect(error).toBeInstanceOf(ApiError);
    return error as ApiError;
  }
  throw new Error("no failure");
}

describe("reading an answer", () => {
  it.each([
    ["error text", 400, { error: "验证码错误" }, ["验证码错误", undefined, undefined, undefined]],
    [
      "error object",
      409,
      { error: { message: "冲突", code: "C1", field: "username", request_id: "r-1" } },
      ["冲突", "C1", "username", "r-1"],
    ],
    [
      "error object with an empty message",
      422,
      { error: { message: "", code: "E_422" } },
      ["HTTP 422", "E_422", undefined, undefined],
    ],
    [
      "top-level message and request id",
      400,
      { message: "顶层", request_id: "r-2" },
      ["顶层", undefined, undefined, "r-2"],
    ],
    [
      "details missing from the object come from the top level",
      400,
      { error: { message: "m", code: "inner" }, code: "outer", field: "f", request_id: "r-3" },
      ["m", "inner", "f", "r-3"],
    ],
    ["JSON without any message", 503, { status: "down" }, ["HTTP 503", undefined, undefined, undefined]],
  ])("%s", async (_name, status, body, [message, code, field, requestId]) => {
    const error = await failureOf(json(status, body));
    expect([error.name, error.message, error.status, error.code, error.field, error.requestId]).toEqual([
      "ApiError",
      message,
      status,
      code,
      field,
      requestId,
    ]);
  });

  it("keeps HTTP <status> for a body that is not JSON", async () => {
    const error = await failureOf(new Response("<html>bad gateway</html>", { status: 502 }));
    expect([error.message, error.code, error.field, error.requestId]).toEqual([
      "HTTP 502",
      undefined,
      undefined,
      undefined,
    ]);
  });

  it("answers nothing for 204 without reading a body, and the JSON body otherwise", async () => {
    const noContent = new Response(null, { status: 204 });
    const json204 = vi.spyOn(noContent, "json");
    await expect(readApiResponse(noContent)).resolves.toBeUndefined();
    expect(json204).not.toHaveBeenCalled();
    await expect(readApiResponse(json(200, { a: 1 }))).resolves.toEqual({ a: 1 });
  });

  it("signs out on a 401 only when no refresh hook is registered and the request allows it", async () => {
    const logout = vi.fn(async () => {});
    setLogoutHandler(logout);
    await expect(readApiResponse(json(401, {}), { skipAutoLogout: true })).rejects.toThrow("HTTP 401");
    expect(logout).not.toHaveBeenCalled();
    await expect(readApiResponse(json(401, {}))).rejects.toThrow("HTTP 401");
    expect(logout).toHaveBeenCalledTimes(1);
    setRefreshHandler(async () => ({ status: "unavailable" }));
    await expect(readApiResponse(json(401, {}))).rejects.toThrow("HTTP 401");
    expect(logout).toHaveBeenCalledTimes(1);
  });
});

describe("refresh and retry", () => {
  const post = () =>
    apiRequest("/things", {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: "Bearer old" },
      body: JSON.stringify({ n: 1 }),
    });

  it("refreshes once on a 401 and resends the same body with the new bearer", async () => {
    const sent = installFetch((request) =>
      request.authorization === "Bearer new" ? json(200, { ok: true }) : json(401, {}),
    );
    const refresh = vi.fn(async (): Promise<RefreshOutcome> => ({ status: "success", token: "new" }));
    setRefreshHandler(refresh);
    await expect(post()).resolves.toEqual({ ok: true });
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(sent.map((r) => [r.url, r.method, r.authorization, r.body])).toEqual([
      [`${BASE}/things`, "POST", "Bearer old", '{"n":1}'],
      [`${BASE}/things`, "POST", "Bearer new", '{"n":1}'],
    ]);
  });

  it("throws a second 401 as it is, without another refresh", async () => {
    installFetch((_request, index) => json(401, { error: index === 0 ? "first" : "second" }));
    const refresh = vi.fn(async (): Promise<RefreshOutcome> => ({ status: "success", token: "new" }));
    setRefreshHandler(refresh);
    await expect(post()).rejects.toMatchObject({ status: 401, message: "second" });
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["expired", 1],
    ["stale", 0],
    ["unavailable", 0],
  ] as const)("on %s throws the first 401 and signs out %i time(s)", async (status, logouts) => {
    installFetch(() => json(401, { error: "expired token" }));
    const logout = vi.fn(async () => {});
    setLogoutHandler(logout);
    setRefreshHandler(async () => ({ status }) as RefreshOutcome);
    await expect(post()).rejects.toMatchObject({ name: "ApiError", status: 401, message: "expired token" });
    expect(logout).toHaveBeenCalledTimes(logouts);
  });

  it("never refreshes the refresh call itself, the token delete, or a failure that is not an ApiError", async () => {
    const refresh = vi.fn(async (): Promise<RefreshOutcome> => ({ status: "success", token: "new" }));
    setRefreshHandler(refresh);
    installFetch(() => json(401, {}));
    await expect(refreshTokens("r")).rejects.toMatchObject({ status: 401 });
    await expect(deleteTokens("a")).rejects.toMatchObject({ status: 401 });
    const offline = new TypeError("Failed to fetch");
    installFetch(() => Promise.reject(offline));
    await expect(post()).rejects.toBe(offline);
    expect(refresh).not.toHaveBeenCalled();
  });

  it("leaves an empty invitation code out of the token request", async () => {
    const sent = installFetch(() => json(200, { access_token: "a", refresh_token: "r", expires_at: 1 }));
    await createTokens({ mobile_phone: "13800138000", otp: "123456", referral_code: "" });
    await createTokens({ mobile_phone: "13800138000", otp: "123456", referral_code: "VQ1" });
    expect(sent.map((r) => JSON.parse(r.body!))).toEqual([
      { mobile_phone: "13800138000", otp: "123456", channel: 1 },
      { mobile_phone: "13800138000", otp: "123456", referral_code: "VQ1", channel: 1 },
    ]);
  });
});

describe("answers that are not the service's", () => {
  const html = (status: number) =>
    new Response("<html><body><h1>502 Bad Gateway</h1></body></html>", {
      status,
      headers: { "Content-Type": "text/html" },
    });

  it.each([
    ["null", () => json(200, null)],
    ["an empty object", () => json(200, {})],
    ["tokens of the wrong type", () => json(200, { access_token: 1, refresh_token: "r", expires_at: "9" })],
    ["an HTML page with success", () => html(200)],
    ["a cut-off body", () => new Response('{"access_token": "a', { status: 200 })],
  ])("a sign-in answered with %s fails as an unexpected answer of the service", async (_name, answer) => {
    installFetch(answer);
    const failure = await createTokens({ mobile_phone: "13800138000", otp: "123456" }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ status: 502, code: UNEXPECTED_ANSWER });
  });

  it.each([
    ["null", () => json(200, null)],
    ["an empty object", () => json(200, {})],
    ["an empty list", () => json(200, [])],
    ["an HTML page with success", () => html(200)],
  ])("a code request answered with %s fails as an unexpected answer: no code was sent", async (_name, answer) => {
    installFetch(answer);
    const failure = await requestOtp({ mobile_phone: "13800138000", captcha_verify_param: "p" }).catch((e) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ status: 502, code: UNEXPECTED_ANSWER });
  });

  it.each([
    ["null", () => json(200, null)],
    ["an empty object", () => json(200, {})],
    ["an address that is not text", () => json(200, { avatar_url: 7 })],
    ["an empty address", () => json(200, { avatar_url: " " })],
    ["an HTML page with success", () => html(200)],
  ])("an avatar upload answered with %s fails as an unexpected answer", async (_name, answer) => {
    installFetch(answer);
    const failure = await uploadImage("token", new Blob(["png"], { type: "image/png" })).catch((e) => e);
    expect(failure).toMatchObject({ name: "ApiError", status: 502, code: UNEXPECTED_ANSWER });
  });

  it("an avatar upload answers the picture's address", async () => {
    installFetch(() => json(200, { avatar_url: "https://files.test/a.png", extra: 1 }));
    expect(await uploadImage("token", new Blob(["png"], { type: "image/png" }))).toEqual({
      avatar_url: "https://files.test/a.png",
    });
  });

  it("a code request answered with no content counts as sent", async () => {
    const sent = installFetch(() => new Response(null, { status: 204 }));
    await expect(requestOtp({ mobile_phone: "13800138000", captcha_verify_param: "p" })).resolves.toBeUndefined();
    expect(JSON.parse(sent[0]!.body!)).toEqual({ mobile_phone: "13800138000", captcha_verify_param: "p", channel: 1 });
  });

  it("a sign-in answer keeps only members of the right type", async () => {
    installFetch(() =>
      json(200, {
        access_token: "a",
        refresh_token: "r",
        expires_at: 9,
        credit_upgrade_confirmed: "no",
        expert_feature_confirmed: true,
        sdk_access_key: 5,
        is_new_user: "yes",
      }),
    );
    expect(await createTokens({ mobile_phone: "13800138000", otp: "123456" })).toEqual({
      access_token: "a",
      refresh_token: "r",
      expires_at: 9,
      credit_upgrade_confirmed: null,
      expert_feature_confirmed: true,
      sdk_access_key: null,
      is_new_user: false,
    });
  });

  it("a certificate the HTTP layer could not verify is told apart from other connection failures", async () => {
    const untrusted = "untrusted certificate for url (https://svc.test/api/users): SSL certificate problem";
    installFetch(() => Promise.reject(new Error(untrusted)));
    const failure = await apiRequest("/users").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(UntrustedConnectionError);
    expect((failure as Error).message).toBe(untrusted);
    installFetch(() => Promise.reject(new TypeError("Failed to fetch")));
    const plain = await apiRequest("/users").catch((e: unknown) => e);
    expect(plain).toBeInstanceOf(TypeError);
  });

  it.each([
    ["an untrusted certificate", () => Promise.reject(new Error("untrusted certificate for url (x): y")), true],
    ["no answer", () => Promise.reject(new TypeError("Failed to fetch")), false],
    ["a server fault", () => json(500, {}), false],
    ["an answer", () => json(200, { min_version: "" }), false],
  ])("asking whether the service's certificate is untrusted: %s answers %s", async (_n, answer, untrusted) => {
    installFetch(answer);
    expect(await serviceCertificateUntrusted()).toBe(untrusted);
  });

  it("keeps that the service was found away until it answers anything, but not for a request the page ended", async () => {
    forgetServiceAway();
    const cut = new TypeError("Failed to fetch");
    installFetch(() => Promise.reject(cut));
    await apiRequest("/users").catch(() => {});
    expect(serviceAwayFailure()).toBe(cut);
    installFetch(() => Promise.reject(new Error("untrusted certificate for url (x): y")));
    await apiRequest("/users").catch(() => {});
    expect(serviceAwayFailure()).toBeInstanceOf(UntrustedConnectionError);

    // A server fault is an answer: the service is there.
    installFetch(() => json(503, {}));
    await apiRequest("/experts").catch(() => {});
    expect(serviceAwayFailure()).toBeNull();

    const ended = new AbortController();
    installFetch(() => {
      ended.abort();
      return Promise.reject(new DOMException("The operation was aborted.", "AbortError"));
    });
    await apiRequest("/users", {}, { signal: ended.signal }).catch(() => {});
    expect(serviceAwayFailure()).toBeNull();
  });

  it("tells its listeners when the service answered, but not for a server fault or no answer", async () => {
    const heard = vi.fn();
    const stop = onServiceAnswer(heard);
    const answers = [json(200, {}), json(404, {}), html(502), json(500, {})];
    installFetch((_r, index) => answers[index]!);
    for (let i = 0; i < answers.length; i++) await apiRequest("/users").catch(() => {});
    expect(heard).toHaveBeenCalledTimes(2);
    installFetch(() => Promise.reject(new TypeError("Failed to fetch")));
    await apiRequest("/users").catch(() => {});
    stop();
    installFetch(() => json(200, {}));
    await apiRequest("/users");
    expect(heard).toHaveBeenCalledTimes(2);
  });
});
