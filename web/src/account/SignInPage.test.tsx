import { cleanup, fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearToasts, visibleToasts } from "../kit/toast";
import { ApiError, unexpectedAnswer, UntrustedConnectionError } from "./api-client";

const hoisted = vi.hoisted(() => ({
  track: vi.fn(),
  requestOtp: vi.fn(),
  createTokens: vi.fn(),
  login: vi.fn(),
  serviceCertificateUntrusted: vi.fn(),
}));
vi.mock("../analytics/analytics", () => ({ track: hoisted.track }));
vi.mock("./auth-store", () => ({ login: hoisted.login }));
vi.mock("./api-client", async (importActual) => ({
  ...(await importActual<typeof import("./api-client")>()),
  requestOtp: hoisted.requestOtp,
  createTokens: hoisted.createTokens,
  serviceCertificateUntrusted: hoisted.serviceCertificateUntrusted,
}));

const { SignInPage } = await import("./SignInPage");
const { CAPTCHA_RETRY_PAUSES_MS } = await import("./SignInForm");

// Typing through user-event is slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 });
const slow = { timeout: 5000 };

const FRAME_ORIGIN = "https://captcha.test";

/** Where a failure shows: a toast, or the text under a field. */
type Shown = { toast?: string; alert?: string };

beforeEach(() => {
  vi.stubGlobal("__VELQUOR_DEPLOYMENT__", {
    captcha_frame_url: `${FRAME_ORIGIN}/captcha/frame.html`,
    captcha_script_url: `${FRAME_ORIGIN}/captcha/captcha.js`,
    captcha_tenant_prefix: "vqtest",
    captcha_scene_id: "vqscene1",
  });
  for (const mock of Object.values(hoisted)) mock.mockReset();
  hoisted.requestOtp.mockResolvedValue(undefined);
  hoisted.login.mockResolvedValue(undefined);
  hoisted.serviceCertificateUntrusted.mockResolvedValue(false);
  clearToasts();
});

afterEach(() => cleanup());

const frame = () => screen.getByTitle("安全验证") as HTMLIFrameElement;
const codeButton = () => document.querySelector<HTMLButtonElement>("[id^=aliyun-captcha-button-]")!;
const channelOf = (iframe: HTMLIFrameElement) => new URL(iframe.src).hash.replace("#channel=", "");

/** A message from the CAPTCHA frame as the browser delivers it. */
function fromFrame(
  data: Record<string, unknown>,
  overrides: { origin?: string; source?: Window | null; channel?: string } = {},
) {
  const iframe = frame();
  window.dispatchEvent(
    new MessageEvent("message", {
      data: { channel: overrides.channel ?? channelOf(iframe), ...data },
      origin: overrides.origin ?? FRAME_ORIGIN,
      source: overrides.source === undefined ? iframe.contentWindow : overrides.source,
    }),
  );
}

const toastTexts = () => visibleToasts().map((t) => t.message);
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

async function renderReady() {
  const user = userEvent.setup();
  render(() => <SignInPage />);
  fromFrame({ type: "ready" });
  return user;
}

describe("sign-in page fields", () => {
  it("opens with the focus in the phone field, where typing goes", async () => {
    const user = await renderReady();
    expect(document.activeElement).toBe(field("手机号"));
    await user.keyboard("13800138000");
    expect(field("手机号").value).toBe("13800138000");
  });

  it("checks the phone when leaving the field, keeps only six digits of the code, drops leading blanks of the invitation", async () => {
    const user = await renderReady();
    expect(hoisted.track).toHaveBeenCalledWith("login_page_exposed");
    for (const [typed, error] of [
      ["12800138000", "请输入正确的手机号"],
      ["1380013800", "请输入正确的手机号"],
      ["138001380001", "请输入正确的手机号"],
      [" 13800138000 ", undefined],
    ] as const) {
      await user.clear(field("手机号"));
      await user.type(field("手机号"), typed);
      await user.tab();
      expect(screen.queryByRole("alert")?.textContent).toBe(error);
    }
    await user.click(field("验证码"));
    await user.paste("12a 34 5b678");
    expect(field("验证码").value).toBe("123456");
    await user.type(field("邀请码(可选)"), "  VQ 1");
    expect(field("邀请码(可选)").value).toBe("VQ 1");
  });

  it("refuses to submit without the ticked terms, then shows every field error", async () => {
    const user = await renderReady();
    await user.click(screen.getByRole("button", { name: "登录" }));
    expect(toastTexts()).toEqual(["请阅读并勾选服务条款和隐私政策"]);
    expect(hoisted.track.mock.calls.slice(1)).toEqual([
      ["login_clicked", { phone_status: "invalid", code_status: "empty", has_referral_code: false }],
      ["login_failed", { error_type: "agreement_not_accepted" }],
    ]);
    await user.click(screen.getByRole("checkbox", { name: "同意服务条款和隐私政策" }));
    await user.click(screen.getByRole("button", { name: "登录" }));
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual(["请输入手机号", "请输入正确的验证码"]);
    expect(hoisted.track).toHaveBeenLastCalledWith("login_failed", { error_type: "validation_error" });
    expect(hoisted.createTokens).not.toHaveBeenCalled();
  });
});

describe("signing in", () => {
  async function submitWith(referral = "") {
    const user = await renderReady();
    await user.type(field("手机号"), "13800138000");
    await user.type(field("验证码"), "654321");
    if (referral) await user.type(field("邀请码(可选)"), referral);
    await user.click(screen.getByRole("checkbox", { name: "同意服务条款和隐私政策" }));
    await user.click(screen.getByRole("button", { name: "登录" }));
  }

  it.each([
    ["server fault", new ApiError("boom", 502), "server_error", { toast: "服务端异常，请稍候重试" }],
    [
      "bad invitation",
      new ApiError("邀请码无效，请检查后重试", 400),
      "invalid_referral_code",
      { alert: "邀请码无效，请检查后重试" },
    ],
    ["wrong code", new ApiError("验证码错误或已过期", 400), "authentication_failed", { alert: "验证码错误或已过期" }],
    ["refused otherwise", new ApiError("账号已冻结", 403), "authentication_failed", { alert: "账号已冻结" }],
    [
      "request with no answer (the code may be used up)",
      new TypeError("Failed to fetch"),
      "network_error",
      { toast: "网络请求失败，请检查网络连接", alert: "未收到登录结果，验证码可能已失效，请重新获取验证码" },
    ],
    [
      "answer that is not the tokens (null, an HTML page)",
      unexpectedAnswer(),
      "server_error",
      { toast: "登录失败，请稍后重试" },
    ],
    [
      "certificate that cannot be trusted",
      new UntrustedConnectionError("untrusted certificate for url (https://svc.test/api/auth/tokens): x"),
      "network_error",
      { toast: "无法建立安全连接" },
    ],
  ] as Array<[string, Error, string, Shown]>)("routes a %s", async (_name, failure, errorType, shown) => {
    hoisted.createTokens.mockRejectedValue(failure);
    await submitWith("VQ1");
    await waitFor(
      () => expect(hoisted.track).toHaveBeenLastCalledWith("login_failed", { error_type: errorType }),
      slow,
    );
    expect(toastTexts()).toEqual(shown.toast ? [shown.toast] : []);
    if (shown.alert) expect(screen.getByRole("alert").textContent).toBe(shown.alert);
    else expect(screen.queryByRole("alert")).toBeNull();
    if (errorType === "invalid_referral_code") expect(field("邀请码(可选)").getAttribute("aria-invalid")).toBe("true");
    if (errorType === "authentication_failed") expect(field("验证码").getAttribute("aria-invalid")).toBe("true");
    expect(hoisted.login).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "登录" }).hasAttribute("disabled")).toBe(false);
  });

  it("hands the token answer to the sign-in state and reports a new invited user", async () => {
    const answer = { access_token: "a", refresh_token: "r", expires_at: 9, sdk_access_key: "k", is_new_user: true };
    hoisted.createTokens.mockResolvedValue(answer);
    await submitWith("VQ1 ");
    await waitFor(() => expect(hoisted.login).toHaveBeenCalledWith(answer), slow);
    expect(hoisted.createTokens).toHaveBeenCalledWith({
      mobile_phone: "13800138000",
      otp: "654321",
      referral_code: "VQ1",
    });
    expect(hoisted.track.mock.calls.map((c) => c[0]).slice(-3)).toEqual([
      "login_succeeded",
      "registration_succeeded",
      "invited_registration_succeeded",
    ]);
  });

  it("shows the sign-in state's failure as a toast", async () => {
    hoisted.createTokens.mockResolvedValue({
      access_token: "a",
      refresh_token: "r",
      expires_at: 9,
      is_new_user: false,
    });
    hoisted.login.mockRejectedValue(new Error("API Key 初始化失败，请稍后重试"));
    await submitWith();
    await waitFor(() => expect(toastTexts()).toEqual(["API Key 初始化失败，请稍后重试"]), slow);
  });

  it.each([
    ["a user record that is not one", unexpectedAnswer(), "登录失败，请稍后重试"],
    ["a server fault", new ApiError("boom", 500), "服务端异常，请稍候重试"],
    [
      "an untrusted certificate",
      new UntrustedConnectionError("untrusted certificate for url (x): y"),
      "无法建立安全连接",
    ],
  ])("a sign-in state that fails on %s says so", async (_name, failure, text) => {
    hoisted.createTokens.mockResolvedValue({
      access_token: "a",
      refresh_token: "r",
      expires_at: 9,
      is_new_user: false,
    });
    hoisted.login.mockRejectedValue(failure);
    await submitWith();
    await waitFor(() => expect(toastTexts()).toEqual([text]), slow);
  });
});

describe("requesting a code through the CAPTCHA frame", () => {
  it("waits for the frame, ignores forged messages, sends the code and counts down with a fresh widget", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"], shouldAdvanceTime: true });
    try {
      const user = userEvent.setup();
      render(() => <SignInPage />);
      const first = frame();
      expect(first.getAttribute("sandbox")).toBe("allow-scripts allow-same-origin");
      expect(codeButton().textContent).toBe("初始化中...");
      // From another origin, another window, or without this frame's channel: ignored.
      fromFrame({ type: "ready" }, { origin: "https://evil.test" });
      fromFrame({ type: "ready" }, { source: window });
      fromFrame({ type: "ready" }, { channel: "guess" });
      expect(codeButton().textContent).toBe("初始化中...");
      fromFrame({ type: "ready" });
      expect(codeButton().textContent).toBe("获取验证码");
      expect(codeButton().disabled).toBe(true);

      await user.type(field("手机号"), "13800138000");
      const post = vi.spyOn(first.contentWindow!, "postMessage");
      await user.click(codeButton());
      expect(hoisted.track).toHaveBeenCalledWith("verification_code_clicked", { phone_status: "valid" });
      expect(post).toHaveBeenCalledWith({ type: "open", channel: channelOf(first) }, FRAME_ORIGIN);
      expect(screen.getByTestId("captcha-frame-host").dataset.open).toBe("true");

      fromFrame({ type: "verified", param: "param-1" });
      // A fresh widget instance, ready once its frame says so.
      await waitFor(() => expect(frame()).not.toBe(first), slow);
      expect(hoisted.requestOtp).toHaveBeenCalledWith({ mobile_phone: "13800138000", captcha_verify_param: "param-1" });
      expect(screen.getByTestId("captcha-frame-host").dataset.open).toBe("false");
      expect(codeButton().textContent).toBe("初始化中...");
      fromFrame({ type: "ready" });
      expect(codeButton().textContent).toBe("重新发送 60s");
      vi.advanceTimersByTime(1000);
      await waitFor(() => expect(codeButton().textContent).toBe("重新发送 59s"));
      expect(codeButton().disabled).toBe(true);
      vi.advanceTimersByTime(59_000);
      await waitFor(() => expect(codeButton().textContent).toBe("获取验证码"));
      expect(codeButton().disabled).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it("keeps the focus in the open popup and, once verified, goes on in the code field", async () => {
    const user = userEvent.setup();
    render(() => <SignInPage />);
    fromFrame({ type: "ready" });
    await user.type(field("手机号"), "13800138000");
    codeButton().focus();
    await user.keyboard("{Enter}");
    const popup = screen.getByRole("dialog", { name: "安全验证" });
    expect(popup.getAttribute("aria-modal")).toBe("true");
    expect(document.activeElement).toBe(frame());
    // A Tab out of the frame lands on what lies under the backdrop: it comes back to the frame.
    for (const under of [codeButton(), field("手机号"), field("验证码")]) {
      under.focus();
      expect(document.activeElement).toBe(frame());
    }
    fromFrame({ type: "verified", param: "param-1" });
    await waitFor(() => expect(document.activeElement).toBe(field("验证码")), slow);
    expect(screen.queryByRole("dialog", { name: "安全验证" })).toBeNull();
    // Closed, the popup holds nothing.
    field("手机号").focus();
    expect(document.activeElement).toBe(field("手机号"));
  });

  it.each([
    [
      "the widget's error with a message",
      { type: "error", kind: "vendor", code: "X", msg: "服务不可用" },
      "验证码初始化失败：服务不可用",
    ],
    [
      "the widget's error with a code only",
      { type: "error", kind: "vendor", code: "PREFIX_INVALID", msg: null },
      "验证码初始化失败：PREFIX_INVALID",
    ],
    ["the widget's error without detail", { type: "error", kind: "vendor", code: null, msg: null }, "验证码初始化失败"],
    [
      "a script that does not load",
      { type: "error", kind: "load_failed", code: null, msg: null },
      "阿里云验证码脚本加载失败",
    ],
    [
      "a script without the initialiser",
      { type: "error", kind: "no_initialiser", code: null, msg: null },
      "阿里云验证码脚本初始化失败",
    ],
    ["a blank verification parameter", { type: "verified", param: "  " }, "验证码校验参数为空"],
  ])("reports %s once and leaves the button unavailable until it is pressed", async (_name, message, text) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(() => <SignInPage />);
    if (message.type === "verified") fromFrame({ type: "ready" });
    fromFrame(message);
    fromFrame({ type: "error", kind: "load_failed", code: null, msg: null });
    expect(toastTexts()).toEqual([text]);
    expect(console.error).toHaveBeenCalledWith("[aliyun-captcha] initialization failed", new Error(text));
    expect(codeButton().textContent).toBe("验证不可用");
    expect(screen.getByRole("button", { name: "验证不可用，点击重试" })).toBe(codeButton());
    expect(hoisted.requestOtp).not.toHaveBeenCalled();
  });

  it("a widget that failed behind a certificate nobody trusts says so, once", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    hoisted.serviceCertificateUntrusted.mockResolvedValue(true);
    const user = userEvent.setup();
    render(() => <SignInPage />);
    fromFrame({ type: "error", kind: "load_failed", code: null, msg: null });
    await waitFor(() => expect(toastTexts()).toEqual(["阿里云验证码脚本加载失败", "无法建立安全连接"]), slow);
    await user.click(screen.getByRole("button", { name: "验证不可用，点击重试" }));
    clearToasts();
    fromFrame({ type: "error", kind: "load_failed", code: null, msg: null });
    // Told once: the next failure neither asks again nor says it again.
    expect(toastTexts()).toEqual(["阿里云验证码脚本加载失败"]);
    expect(hoisted.serviceCertificateUntrusted).toHaveBeenCalledTimes(1);
  });

  // A widget that failed while the network was away is not final: a press on the button (which
  // says so) puts a new one in place at once, also with no valid number typed yet.
  it("a press on the failed button starts a new widget", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const user = userEvent.setup();
    render(() => <SignInPage />);
    const first = frame();
    fromFrame({ type: "error", kind: "load_failed", code: null, msg: null });
    await user.click(screen.getByRole("button", { name: "验证不可用，点击重试" }));
    expect(frame()).not.toBe(first);
    expect(codeButton().textContent).toBe("初始化中...");
    expect(hoisted.track).not.toHaveBeenCalledWith("verification_code_clicked", expect.anything());
    fromFrame({ type: "ready" });
    expect(codeButton().textContent).toBe("获取验证码");
    await user.type(field("手机号"), "13800138000");
    expect(codeButton().disabled).toBe(false);
    // Its own failure is told again: the person asked for it.
    clearToasts();
    fromFrame({ type: "error", kind: "load_failed", code: null, msg: null });
    expect(toastTexts()).toEqual(["阿里云验证码脚本加载失败"]);
  });

  it("tries a failed widget again by itself, after growing pauses and when the network is back", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.useFakeTimers();
    try {
      render(() => <SignInPage />);
      const fail = () => fromFrame({ type: "error", kind: "load_failed", code: null, msg: null });
      let current = frame();
      const replaced = () => {
        const now = frame();
        const changed = now !== current;
        current = now;
        return changed;
      };
      fail();
      expect(toastTexts()).toEqual(["阿里云验证码脚本加载失败"]);
      for (const pause of CAPTCHA_RETRY_PAUSES_MS.slice(0, 3)) {
        await vi.advanceTimersByTimeAsync(pause - 1);
        expect(replaced()).toBe(false);
        await vi.advanceTimersByTimeAsync(1);
        expect(replaced()).toBe(true);
        fail();
        // Its own tries fail quietly (logged only): the failure was told once.
        expect(toastTexts()).toEqual([]);
      }
      expect(console.error).toHaveBeenCalledTimes(4);
      // The network is back: at once.
      window.dispatchEvent(new Event("online"));
      expect(replaced()).toBe(true);
      fromFrame({ type: "ready" });
      expect(codeButton().textContent).toBe("获取验证码");
      // A ready widget is left alone.
      window.dispatchEvent(new Event("online"));
      await vi.advanceTimersByTimeAsync(60_000);
      expect(replaced()).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ["a server fault as a toast", new ApiError("x", 500), { toast: "服务端异常，请稍候重试" }],
    ["a success that is not the service's answer as a toast", unexpectedAnswer(), { toast: "服务端异常，请稍候重试" }],
    [
      "a refusal under the phone field",
      new ApiError("验证码发送过于频繁，请稍后再试", 429),
      { alert: "验证码发送过于频繁，请稍后再试" },
    ],
    ["a network failure as a toast", new TypeError("Failed to fetch"), { toast: "网络请求失败，请检查网络连接" }],
    [
      "an untrusted certificate as a toast",
      new UntrustedConnectionError("untrusted certificate for url (x): y"),
      { toast: "无法建立安全连接" },
    ],
  ] as Array<[string, Error, Shown]>)("shows %s and starts no countdown", async (_name, failure, shown) => {
    hoisted.requestOtp.mockRejectedValue(failure);
    const user = await renderReady();
    await user.type(field("手机号"), "13800138000");
    const first = frame();
    await user.click(codeButton());
    fromFrame({ type: "verified", param: "p" });
    await waitFor(() => expect(frame()).not.toBe(first), slow);
    if (shown.toast) expect(toastTexts()).toEqual([shown.toast]);
    else expect(screen.getByRole("alert").textContent).toBe(shown.alert);
    fromFrame({ type: "ready" });
    expect(codeButton().textContent).toBe("获取验证码");
  });
});

describe("terms and help", () => {
  it("opens the terms dialog from its link and closes it", async () => {
    const user = userEvent.setup();
    render(() => <SignInPage />);
    await user.click(screen.getByRole("button", { name: "隐私政策" }));
    expect(screen.getByRole("dialog").textContent).toContain("服务条款与隐私政策");
    expect(screen.getByRole("dialog").textContent).toContain("最后更新日期");
    await user.click(screen.getByRole("button", { name: "关闭" }));
    // Closed (jsdom runs no exit animation, so the content stays mounted, marked closed).
    await waitFor(
      () =>
        expect(screen.getByText("服务条款与隐私政策").closest("[role=dialog]")!.hasAttribute("data-closed")).toBe(true),
      slow,
    );
  });

  it("shows the support card on hover and reports it", async () => {
    render(() => <SignInPage />);
    fireEvent.pointerEnter(screen.getByRole("link", { name: "登录遇到问题？" }), { pointerType: "mouse" });
    await waitFor(() => expect(screen.getByRole("img", { name: "小助手微信二维码" })).toBeTruthy(), slow);
    expect(screen.getByText("扫码联系客服")).toBeTruthy();
    expect(hoisted.track).toHaveBeenCalledWith("login_help_exposed", { source_page: "login_page" });
  });
});
