import { cleanup, fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearToasts, visibleToasts } from "../kit/toast";
import { shareText } from "./referral";
import { WelcomePage } from "./WelcomePage";

const hoisted = vi.hoisted(() => ({ track: vi.fn(), token: "at_1" as string | null }));
vi.mock("../analytics/analytics", () => ({ track: hoisted.track }));
vi.mock("../account/auth-store", () => ({ getAccessToken: () => hoisted.token }));
vi.setConfig({ testTimeout: 30_000 });

const API = "https://service.test/api";
let answers: Array<{ status: number; body: unknown }>;
let fetched: Array<{ url: string; authorization: string | null }>;

beforeEach(() => {
  hoisted.token = "at_1";
  hoisted.track.mockClear();
  answers = [];
  fetched = [];
  vi.stubGlobal("__VELQUOR_DEPLOYMENT__", { service_api_base: API, product_site: "https://velquor.test/" });
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      fetched.push({ url, authorization: new Headers(init.headers).get("Authorization") });
      const answer = answers.shift() ?? { status: 200, body: {} };
      return new Response(JSON.stringify(answer.body), {
        status: answer.status,
        headers: { "Content-Type": "application/json" },
      });
    }),
  );
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: vi.fn(async () => {}) } });
});
afterEach(() => {
  cleanup();
  clearToasts();
  vi.unstubAllGlobals();
});

const page = () => render(() => <WelcomePage directoryPath={null} fullscreen={false} />);
const openDialog = () => fireEvent.click(screen.getByRole("button", { name: "邀请奖励" }));
const closeDialog = () => fireEvent.click(screen.getByRole("button", { name: "关闭" }));
const toastTexts = () => visibleToasts().map((t) => t.message);

describe("the welcome page", () => {
  it("greets with the slogan and its tooltip when no workspace is chosen, and reports the home once", () => {
    page();
    const greeting = screen.getByRole("heading", { level: 1 });
    expect(greeting.textContent).toBe("把任务交给 Velquor，专心做更重要的事");
    expect(greeting.getAttribute("title")).toBe(greeting.textContent);
    expect(screen.getByText("邀请好友即送价值 49 元涡轮加速包，双方同享！")).toBeTruthy();
    expect(hoisted.track.mock.calls.filter(([key]) => key === "app_home_exposed")).toHaveLength(1);
  });
});

describe("the invitation dialog", () => {
  it("loads the referral information at every opening and shows code, counts and records", async () => {
    answers.push({
      status: 200,
      body: {
        referral_code: "VQ12AB",
        invitee_count: 2,
        reward_credits: 4000,
        referral_records: [
          { mobile_phone: "138****0001", invited_at: "2026-03-01 10:00:00" },
          { mobile_phone: "139****0002", invited_at: "2026-03-02 11:30:00" },
        ],
      },
    });
    page();
    openDialog();
    expect(await screen.findByText("VQ12AB")).toBeTruthy();
    expect(screen.getByText("已邀请 2 /5 人")).toBeTruthy();
    expect(screen.getByText("已获得 4000 积分")).toBeTruthy();
    expect(screen.getAllByRole("row").map((row) => row.textContent)).toEqual([
      "用户手机号邀请时间",
      "138****00012026-03-01 10:00:00",
      "139****00022026-03-02 11:30:00",
    ]);
    fireEvent.click(screen.getByRole("button", { name: "复制" }));
    await waitFor(() => expect(navigator.clipboard.writeText).toHaveBeenCalledWith(shareText("VQ12AB")));
    expect(shareText("VQ12AB")).toMatch(/https:\/\/velquor\.test\/\n邀请码：VQ12AB$/);
    await waitFor(() => expect(toastTexts()).toContain("已复制到剪切板"));

    closeDialog();
    answers.push({ status: 200, body: {} });
    openDialog();
    await waitFor(() => expect(fetched).toHaveLength(2));
    expect(fetched.every((f) => f.url === `${API}/referrals` && f.authorization === "Bearer at_1")).toBe(true);
    // A user without invitations sees the defaults and the empty texts.
    await waitFor(() => expect(screen.getByText("暂无邀请记录")).toBeTruthy());
    expect(screen.getByText("邀请用户后，邀请记录将展示在这里")).toBeTruthy();
    expect(screen.getByText("已邀请 0 /5 人")).toBeTruthy();
    expect(hoisted.track.mock.calls.filter(([key]) => key === "activity_intro_exposed")).toHaveLength(2);
  });

  it.each([
    [
      "a 401 with the service's message",
      { status: 401, body: { error: { message: "登录已过期，请重新登录" } } },
      "登录已过期，请重新登录",
    ],
    ["a service failure", { status: 500, body: { error: { message: "boom" } } }, "服务异常，请稍后重试"],
    ["another failure", { status: 404, body: { error: { message: "not here" } } }, "邀请码加载失败，请稍后重试"],
  ])("shows %s as a toast and keeps the defaults", async (_name, answer, text) => {
    answers.push(answer);
    page();
    openDialog();
    await waitFor(() => expect(toastTexts()).toContain(text));
    expect(screen.getByText("------")).toBeTruthy();
    expect(screen.getByText("已邀请 0 /5 人")).toBeTruthy();
  });

  it("asks to sign in first without a token, and loads nothing", async () => {
    hoisted.token = null;
    page();
    openDialog();
    await waitFor(() => expect(toastTexts()).toContain("请先登录"));
    expect(fetched).toEqual([]);
  });

  it("the rules view links the terms and the privacy policy through the system opener, by click or key", async () => {
    const opened: string[] = [];
    vi.stubGlobal("__VELQUOR_BRIDGE__", {
      invoke: vi.fn(async (name: string, args: { url?: string }) => {
        if (name === "plugin:opener|open_url") opened.push(args.url ?? "");
        return null;
      }),
      listen: vi.fn(async () => () => {}),
    });
    page();
    openDialog();
    fireEvent.click(screen.getByRole("button", { name: "活动说明" }));
    expect(screen.getByText("“邀请新用户得积分”活动")).toBeTruthy();
    fireEvent.click(screen.getByRole("link", { name: "《用户协议》" }));
    fireEvent.keyDown(screen.getByRole("link", { name: "《隐私政策》" }), { key: "Enter" });
    await waitFor(() => expect(opened).toEqual(["https://velquor.test/terms", "https://velquor.test/privacy"]));
    fireEvent.click(screen.getByRole("button", { name: "返回" }));
    expect(screen.getByText("专属邀请码")).toBeTruthy();
  });
});
