import { cleanup, fireEvent, render, screen, waitFor, within } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { createSignal, type JSX, Show } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError, type UserRecord, UntrustedConnectionError } from "../account/api-client";
import { forgetServiceAway, noteServiceAway } from "../account/service-away";
import { reportNoAnimations } from "../kit/jsdom-animations";
import { giveSidewaysGeometry } from "../kit/sideways-geometry";
import { clearToasts, toast, visibleToasts } from "../kit/toast";
import { BillingSection } from "./BillingSection";
import { CreditUpgradeNotice } from "./CreditUpgradeNotice";
import { createFakePaidGateway, type FakePaidGateway } from "./fake-paid-gateway";
import { buildPlanCatalog, type PaidFeatureApi, PaidFeatureGateway } from "./paid-gateway";
import { PaidFeatureProvider, usePaidFeature } from "./paid-feature-context";
import type { CreditTransaction, OrderRecord } from "./paid-model";
import type { PaidFeatureGatewayPort, PaidFeatureStore } from "./paid-store";
import { PointsSection, usedShare } from "./PointsSection";
import { PricingPage } from "./PricingPage";
import { RegistrationBonusBanner, REGISTRATION_BONUS_DISMISSED_KEY } from "./RegistrationBonusBanner";

// These tests type and click like a user; on a loaded machine that takes longer than the default.
vi.setConfig({ testTimeout: 30_000 });

const auth = vi.hoisted(() => ({
  user: null as null | (() => unknown),
  setUser: null as null | ((u: unknown) => void),
  refreshes: 0,
}));

vi.mock("../account/auth-store", async () => {
  const { createSignal: signal } = await import("solid-js");
  const [user, setUser] = signal<unknown>(null);
  auth.user = user;
  auth.setUser = (u) => setUser(() => u);
  return {
    authStore: {
      userInfo: user,
      getAccessToken: () => "token",
      creditUpgradeConfirmed: () => true,
      markCreditUpgradeConfirmed: async () => {},
      refreshUserInfo: async () => {
        auth.refreshes += 1;
      },
    },
  };
});

const trackCalls = vi.hoisted(() => [] as Array<[string, Record<string, unknown>]>);
vi.mock("../analytics/analytics", () => ({
  track: (key: string, properties: Record<string, unknown> = {}) => trackCalls.push([key, properties]),
}));

const setUser = (user: Partial<UserRecord> | null) => auth.setUser?.(user);

function withStore(
  gateway: PaidFeatureGatewayPort,
  view: () => JSX.Element,
  extra: { confirmed?: () => boolean | null; mark?: () => Promise<void> } = {},
) {
  return render(() => (
    <PaidFeatureProvider
      gateway={gateway}
      getCreditUpgradeConfirmed={extra.confirmed ?? (() => true)}
      markCreditUpgradeConfirmed={extra.mark ?? (async () => {})}
      refreshUserInfo={async () => {}}
    >
      {view()}
    </PaidFeatureProvider>
  ));
}

const errorToasts = () =>
  visibleToasts()
    .filter((t) => t.kind === "error")
    .map((t) => t.message);

beforeEach(() => {
  trackCalls.length = 0;
  setUser(null);
  reportNoAnimations();
});
afterEach(() => {
  cleanup();
  clearToasts();
  localStorage.clear();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("credit-upgrade notice", () => {
  const ways: Array<[string, (user: ReturnType<typeof userEvent.setup>) => Promise<void>]> = [
    ["the button", (user) => user.click(screen.getByRole("button", { name: "我已知晓" }))],
    ["the close button", (user) => user.click(screen.getByRole("button", { name: "关闭积分体系升级公告" }))],
    ["the Escape key", (user) => user.keyboard("{Escape}")],
    [
      "a click outside",
      async (user) => {
        // The overlay beside the dialog's centring box.
        await user.click(screen.getByRole("dialog").parentElement?.previousElementSibling as HTMLElement);
      },
    ],
  ];

  it.each(ways)("closing by %s posts the confirmation and then marks it confirmed", async (_way, close) => {
    const user = userEvent.setup();
    const gateway = createFakePaidGateway();
    const order: string[] = [];
    const [confirmed, setConfirmed] = createSignal<boolean | null>(false);
    const original = gateway.acknowledgeCreditUpgradeNotice;
    gateway.acknowledgeCreditUpgradeNotice = async () => {
      order.push("post");
      await original();
    };
    withStore(gateway, () => <CreditUpgradeNotice />, {
      confirmed,
      mark: async () => {
        order.push("mark");
        setConfirmed(true);
      },
    });
    const dialog = await screen.findByRole("dialog", { name: "积分体系升级公告" });
    expect(document.activeElement).toBe(dialog);
    await close(user);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(order).toEqual(["post", "mark"]);
    expect(gateway.calls.acknowledge).toBe(1);
  });

  it.each([
    [null, false],
    [true, false],
    [false, true],
  ])("with the stored confirmation %s the notice shows: %s", async (value, shows) => {
    withStore(createFakePaidGateway(), () => <CreditUpgradeNotice />, { confirmed: () => value });
    await Promise.resolve();
    expect(screen.queryByRole("dialog", { name: "积分体系升级公告" }) !== null).toBe(shows);
  });

  // At start-up the signed-in view is shown once, replaced by the preparation screen while the
  // engine restarts, and shown again: the notice of the first showing goes away unseen.
  it("is neither acknowledged by the view going away nor by focus moving elsewhere, and shows again", async () => {
    const gateway = createFakePaidGateway();
    const [shown, setShown] = createSignal(true);
    let marked = 0;
    withStore(
      gateway,
      () => (
        <>
          <Show when={shown()} fallback={<button type="button">重试</button>}>
            <CreditUpgradeNotice />
          </Show>
          <button type="button">别处</button>
        </>
      ),
      {
        confirmed: () => false,
        mark: async () => {
          marked += 1;
        },
      },
    );
    await screen.findByRole("dialog", { name: "积分体系升级公告" });
    screen.getByRole("button", { name: "别处", hidden: true }).focus();
    setShown(false);
    screen.getByRole("button", { name: "重试" }).focus();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    setShown(true);
    expect(await screen.findByRole("dialog", { name: "积分体系升级公告" })).toBeTruthy();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(gateway.calls.acknowledge).toBe(0);
    expect(marked).toBe(0);
    expect(screen.getByRole("dialog", { name: "积分体系升级公告" })).toBeTruthy();
  });

  it.each([
    [new TypeError("offline"), "积分升级状态更新失败，请检查网络连接"],
    [new ApiError("boom", 503), "服务异常，请稍后重试"],
    [new ApiError("请先登录", 401), "请先登录"],
  ])("a failed acknowledgement keeps the notice open and says why (%s)", async (failure, text) => {
    const user = userEvent.setup();
    const gateway = createFakePaidGateway();
    gateway.failNext.acknowledge = failure;
    withStore(gateway, () => <CreditUpgradeNotice />, { confirmed: () => false });
    await user.click(await screen.findByRole("button", { name: "我已知晓" }));
    await waitFor(() => expect(errorToasts()).toEqual([text]));
    expect(screen.getByRole("dialog", { name: "积分体系升级公告" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "我已知晓" })).toBeTruthy();
  });
});

describe("pricing page and payment dialog", () => {
  it("shows the discounted turbo plan and its order summary, and pays through the checkout frame", async () => {
    const user = userEvent.setup();
    const gateway = createFakePaidGateway();
    withStore(gateway, () => <PricingPage source="sidebar" onBack={() => {}} />);
    const turbo = await screen.findByRole("article", { name: "涡轮加速包" });
    expect(within(turbo).getByText("¥9.9")).toBeTruthy();
    expect(within(turbo).getByText("¥49").tagName).toBe("S");
    expect(within(turbo).getByText("限时首购")).toBeTruthy();
    const experience = screen.getByRole("article", { name: "体验版" });
    expect(within(experience).getByText("限时免费")).toBeTruthy();
    expect((within(experience).getByRole("button", { name: "免费试用" }) as HTMLButtonElement).disabled).toBe(true);

    await user.click(within(turbo).getByRole("button", { name: /^立即购买/ }));
    const dialog = await screen.findByRole("dialog", { name: "支付" });
    const summary = within(dialog).getByRole("region", { name: "订单信息" });
    for (const text of ["¥ 9.9", "¥ 49.00", "-¥ 39.10", "¥ 9.90", "当前账号"])
      expect(within(summary).getByText(text)).toBeTruthy();
    const frame = within(dialog).getByTitle("支付宝支付") as HTMLIFrameElement;
    expect(frame.getAttribute("src")).toBe("https://pay.test/checkout/O1");
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts allow-forms allow-same-origin allow-popups");
    expect(within(dialog).getByText("正在加载支付宝收银台")).toBeTruthy();
    fireEvent.load(frame);
    await waitFor(() => expect(within(dialog).queryByText("正在加载支付宝收银台")).toBeNull());
    expect(within(dialog).getByRole("button", { name: "支付宝" }).getAttribute("aria-pressed")).toBe("true");
    // Each channel shows a drawing of its own before its name, not a plain square.
    const drawings = ["支付宝", "微信支付"].map((name) => {
      const icon = within(dialog).getByRole("button", { name }).querySelector("svg");
      expect(icon?.querySelectorAll("path, circle").length ?? 0).toBeGreaterThan(0);
      return icon?.innerHTML;
    });
    expect(drawings[0]).not.toBe(drawings[1]);
    expect(trackCalls.find(([key]) => key === "pricing_purchase_clicked")?.[1]).toMatchObject({
      plan_id: "turbo",
      entry_source: "sidebar",
      price_minor: 990,
    });
  });

  it("names each plan's 立即购买 with its plan", async () => {
    withStore(createFakePaidGateway(), () => <PricingPage source="x" onBack={() => {}} />);
    for (const plan of ["火箭加速包", "涡轮加速包"]) {
      const card = within(await screen.findByRole("article", { name: plan }));
      expect(card.getByRole("button", { name: `立即购买 ${plan}` }).textContent?.trim()).toBe("立即购买");
    }
  });

  it("without a discount the summary shows no reduction", async () => {
    const user = userEvent.setup();
    const gateway = createFakePaidGateway();
    gateway.catalogValue = buildPlanCatalog(false, Date.parse("2026-06-01T00:00:00+08:00"));
    withStore(gateway, () => <PricingPage source="" onBack={() => {}} />);
    await user.click(
      within(await screen.findByRole("article", { name: "火箭加速包" })).getByRole("button", { name: /^立即购买/ }),
    );
    const summary = within(await screen.findByRole("dialog", { name: "支付" })).getByRole("region", {
      name: "订单信息",
    });
    expect(within(summary).getByText("¥ 0.00")).toBeTruthy();
    expect(within(summary).getAllByText("¥ 139.00")).toHaveLength(2);
  });

  it("switching to WeChat replaces the order and shows its QR code once reported", async () => {
    const user = userEvent.setup();
    const gateway = createFakePaidGateway();
    gateway.statuses = ["created"];
    withStore(gateway, () => <PricingPage source="x" onBack={() => {}} />);
    await user.click(
      within(await screen.findByRole("article", { name: "涡轮加速包" })).getByRole("button", { name: /^立即购买/ }),
    );
    const dialog = await screen.findByRole("dialog", { name: "支付" });
    await user.click(within(dialog).getByRole("button", { name: "微信支付" }));
    const image = (await within(dialog).findByAltText("支付二维码")) as HTMLImageElement;
    expect(image.getAttribute("src")).toBe("data:image/png;base64,AAAA");
    expect(gateway.calls.create).toEqual(["turbo/alipay", "turbo/wechat"]);
    expect(gateway.calls.status).toEqual(["O1"]);
    expect(trackCalls.filter(([key]) => key === "payment_qr_exposed")).toEqual([
      [
        "payment_qr_exposed",
        { plan_id: "turbo", payment_method: "wechat", pay_amount: 990, discount_amount: 3910, points_amount: 2000 },
      ],
    ]);
    expect(trackCalls.find(([key]) => key === "payment_method_selected")?.[1]).toEqual({
      payment_method: "wechat",
      previous_method: "alipay",
      plan_id: "turbo",
    });
  });

  it("leaving the page closes the dialog and stops polling", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const gateway = createFakePaidGateway();
    gateway.statuses = ["created", "created", "created"];
    const [shown, setShown] = createSignal(true);
    withStore(gateway, () => (
      <Show when={shown()}>
        <PricingPage source="x" onBack={() => {}} />
      </Show>
    ));
    await user.click(
      within(await screen.findByRole("article", { name: "涡轮加速包" })).getByRole("button", { name: /^立即购买/ }),
    );
    await screen.findByRole("dialog", { name: "支付" });
    await vi.advanceTimersByTimeAsync(1500);
    setShown(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(gateway.calls.status).toHaveLength(1);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a catalogue that cannot be loaded offers a reload", async () => {
    const user = userEvent.setup();
    const gateway = createFakePaidGateway();
    gateway.failNext.catalog = new TypeError("offline");
    withStore(gateway, () => <PricingPage source="x" onBack={() => {}} />);
    expect(await screen.findByText("套餐信息加载失败，请稍后重试")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "重新加载" }));
    expect(await screen.findByRole("article", { name: "涡轮加速包" })).toBeTruthy();
  });

  it.each([
    ["no answer", () => new TypeError("offline"), "套餐信息加载失败，请稍后重试", "套餐信息可能不是最新的"],
    [
      "an untrusted certificate",
      () => new UntrustedConnectionError("untrusted certificate for url (x): y"),
      "无法建立安全连接",
      "无法建立安全连接，套餐信息可能不是最新的",
    ],
  ])(
    "a reload that finds %s keeps the plans with a quiet note; a first load says why it failed",
    async (_n, failure, firstText, note) => {
      const gateway = createFakePaidGateway();
      let store!: PaidFeatureStore;
      const Grab = () => {
        store = usePaidFeature();
        return null;
      };
      withStore(gateway, () => (
        <>
          <Grab />
          <PricingPage source="x" onBack={() => {}} />
        </>
      ));
      await screen.findByRole("article", { name: "涡轮加速包" });
      const error = failure();
      if (error instanceof UntrustedConnectionError) noteServiceAway(error);
      gateway.failNext.catalog = error;
      await store.loadCatalog({ force: true }).catch(() => {});
      expect(await screen.findByText(note)).toBeTruthy();
      expect(screen.getAllByRole("article").map((card) => card.getAttribute("aria-label"))).toEqual([
        "体验版",
        "涡轮加速包",
        "火箭加速包",
      ]);
      expect(screen.queryByText("套餐信息加载失败，请稍后重试")).toBeNull();

      cleanup();
      const fresh = createFakePaidGateway();
      fresh.failNext.catalog = error;
      withStore(fresh, () => <PricingPage source="x" onBack={() => {}} />);
      expect(await screen.findByText(firstText)).toBeTruthy();
      expect(screen.getByRole("button", { name: "重新加载" })).toBeTruthy();
      forgetServiceAway();
    },
  );

  it("the result views: failed offers paying again, succeeded shows the credits", async () => {
    const user = userEvent.setup();
    const gateway = createFakePaidGateway();
    gateway.statuses = ["failed"];
    vi.useFakeTimers({ shouldAdvanceTime: true });
    withStore(gateway, () => <PricingPage source="x" onBack={() => {}} />);
    await user.click(
      within(await screen.findByRole("article", { name: "涡轮加速包" })).getByRole("button", { name: /^立即购买/ }),
    );
    await vi.advanceTimersByTimeAsync(1500);
    expect(await screen.findByText("支付失败")).toBeTruthy();
    gateway.statuses = ["completed"];
    await user.click(screen.getByRole("button", { name: "重新支付" }));
    await vi.advanceTimersByTimeAsync(1500);
    expect(await screen.findByText("购买成功")).toBeTruthy();
    expect(screen.getByText("2,000 积分已到账")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "关闭支付" })).toBeNull();
    await user.click(screen.getByRole("button", { name: "完成" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "支付" })).toBeNull());
  });

  it("the same polling failure is toasted once, a new one again", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const gateway = createFakePaidGateway();
    gateway.statuses = ["fail", "fail", "fail"];
    withStore(gateway, () => <PricingPage source="x" onBack={() => {}} />);
    await user.click(
      within(await screen.findByRole("article", { name: "涡轮加速包" })).getByRole("button", { name: /^立即购买/ }),
    );
    const shown = vi.spyOn(toast, "error");
    await vi.advanceTimersByTimeAsync(1500);
    expect(shown.mock.calls).toEqual([["支付状态查询失败，正在重试"]]);
    await vi.advanceTimersByTimeAsync(1500);
    await vi.advanceTimersByTimeAsync(1500);
    expect(shown.mock.calls).toEqual([
      ["支付状态查询失败，正在重试"],
      ["支付状态查询失败，正在重试"],
      ["服务异常，请稍后重试"],
    ]);
    expect(screen.getByRole("button", { name: "二维码加载失败，点击重试" })).toBeTruthy();
  });
});

describe("the pricing page's questions", () => {
  it("turn their chevron up while the answer shows, several at once, and back when closed", async () => {
    const user = userEvent.setup();
    withStore(createFakePaidGateway(), () => <PricingPage source="x" onBack={() => {}} />);
    const question = (title: string) => screen.findByRole("button", { name: title });
    const chevron = async (title: string) => (await question(title)).querySelector("svg")?.style.transform;
    expect(await chevron("计费说明")).toBe("none");
    await user.click(await question("计费说明"));
    await user.click(await question("支付后多久到账？"));
    expect(await screen.findByText(/积分制计费/)).toBeTruthy();
    expect(await chevron("计费说明")).toBe("rotate(180deg)");
    expect(await chevron("支付后多久到账？")).toBe("rotate(180deg)");
    expect(await chevron("积分是否有有效期？")).toBe("none");
    await user.click(await question("计费说明"));
    expect(await chevron("计费说明")).toBe("none");
    expect(await chevron("支付后多久到账？")).toBe("rotate(180deg)");
  });
});

describe("code redemption", () => {
  async function openRedeem(gateway: FakePaidGateway) {
    const user = userEvent.setup();
    withStore(gateway, () => <PricingPage source="x" onBack={() => {}} />);
    await user.click(await screen.findByRole("button", { name: "兑换积分" }));
    return { user, field: await screen.findByRole("textbox", { name: "兑换码" }) };
  }

  it("opens on its code field and gives the focus back to 兑换积分 when it closes", async () => {
    const { user, field } = await openRedeem(createFakePaidGateway());
    await waitFor(() => expect(document.activeElement).toBe(field));
    await user.click(screen.getByRole("button", { name: "取消" }));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "兑换积分" })));
  });

  it("blanks only ask for a code without a request", async () => {
    const gateway = createFakePaidGateway();
    const redeem = vi.fn(gateway.redeem);
    gateway.redeem = redeem;
    const { user, field } = await openRedeem(gateway);
    await user.type(field, "   {Enter}");
    expect(screen.getByRole("alert").textContent).toBe("请输入兑换码");
    expect(redeem).not.toHaveBeenCalled();
  });

  it.each([
    [new ApiError("兑换码已被使用", 400), "field", "兑换码已被使用"],
    [new ApiError("兑换结果异常，请稍后刷新积分", 502), "toast", "服务异常，请稍后重试"],
    [new TypeError("offline"), "toast", "兑换失败，请检查网络连接"],
  ])("a failure %s shows in the %s", async (failure, where, text) => {
    const gateway = createFakePaidGateway();
    gateway.redeem = async () => {
      throw failure;
    };
    const { user, field } = await openRedeem(gateway);
    await user.type(field, " CODE1 ");
    await user.click(screen.getByRole("button", { name: "立即兑换" }));
    if (where === "field") {
      expect((await screen.findByRole("alert")).textContent).toBe(text);
      await user.type(field, "x");
      expect(screen.queryByRole("alert")).toBeNull();
    } else {
      await waitFor(() => expect(errorToasts()).toEqual([text]));
      expect(screen.queryByRole("alert")).toBeNull();
    }
  });

  it.each([
    ["a refused code: the field, described by the refusal", "refused"],
    ["a redeemed code: 完成, described by the credits, in a status", "redeemed"],
  ])("with the keyboard, the focus goes on after 立即兑换 to %s", async (_name, outcome) => {
    const gateway = createFakePaidGateway();
    gateway.redeem = async () => {
      if (outcome === "refused") throw new ApiError("兑换码无效", 400);
      return { redeemedCredits: 300, balance: 500 };
    };
    const { user, field } = await openRedeem(gateway);
    await user.type(field, "CODE1");
    await user.tab();
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "立即兑换" }));
    await user.keyboard("{Enter}");
    if (outcome === "refused") {
      const alert = await screen.findByRole("alert");
      await waitFor(() => expect(document.activeElement).toBe(field));
      expect(field.getAttribute("aria-describedby")).toBe(alert.id);
    } else {
      const status = await screen.findByRole("status");
      expect(status.textContent).toBe("300 积分已到账");
      const done = screen.getByRole("button", { name: "完成" });
      await waitFor(() => expect(document.activeElement).toBe(done));
      expect(done.getAttribute("aria-describedby")).toBe(status.id);
    }
  });

  it("a success shows the credits; reopening shows an empty form", async () => {
    const gateway = createFakePaidGateway();
    const redeem = vi.fn(async () => ({ redeemedCredits: 1500, balance: 3500 }));
    gateway.redeem = redeem;
    const { user, field } = await openRedeem(gateway);
    await user.type(field, "  CODE1 {Enter}");
    expect(await screen.findByText("1,500 积分已到账")).toBeTruthy();
    expect(redeem).toHaveBeenCalledWith("CODE1");
    await user.click(screen.getByRole("button", { name: "完成" }));
    await user.click(await screen.findByRole("button", { name: "兑换积分" }));
    expect(((await screen.findByRole("textbox", { name: "兑换码" })) as HTMLInputElement).value).toBe("");
  });

  // The first answer arrives after the dialog was closed and opened again, while the fresh
  // form's own redemption still runs.
  // A success (the code is used up) and a breakdown are still told as toasts: they are no part
  // of the form.
  it.each([
    [
      "a success",
      (answer: Deferred) => answer.resolve({ redeemedCredits: 300, balance: 2300 }),
      [{ kind: "success", message: "兑换成功，300 积分已到账" }],
    ],
    [
      "a success of an unknown amount",
      (answer: Deferred) => answer.resolve({ redeemedCredits: null, balance: null }),
      [{ kind: "success", message: "兑换成功，积分已到账" }],
    ],
    ["a refusal", (answer: Deferred) => answer.reject(new ApiError("兑换码无效", 400)), []],
    [
      "a breakdown",
      (answer: Deferred) => answer.reject(new ApiError("boom", 503)),
      [{ kind: "error", message: "服务异常，请稍后重试" }],
    ],
  ])("%s for a closed dialog leaves the reopened form alone", async (_name, settle, toasts) => {
    const gateway = createFakePaidGateway();
    const answers: Deferred[] = [];
    gateway.redeem = () => {
      const answer = deferred();
      answers.push(answer);
      return answer.promise;
    };
    const { user, field } = await openRedeem(gateway);
    await user.type(field, "OLD{Enter}");
    expect(screen.getByRole("button", { name: "兑换中" })).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "关闭积分兑换" }));
    await user.click(await screen.findByRole("button", { name: "兑换积分" }));
    const fresh = (await screen.findByRole("textbox", { name: "兑换码" })) as HTMLInputElement;
    await user.type(fresh, "NEW{Enter}");
    expect(answers).toHaveLength(2);
    settle(answers[0] as Deferred);
    await new Promise((resolve) => setTimeout(resolve, 0));
    // The fresh form still waits for its own answer.
    expect(screen.getByRole("button", { name: "兑换中" })).toBeTruthy();
    expect(fresh.value).toBe("NEW");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByText("兑换成功")).toBeNull();
    expect(visibleToasts().map(({ kind, message }) => ({ kind, message }))).toEqual(toasts);
    answers[1]?.resolve({ redeemedCredits: 700, balance: 3000 });
    expect(await screen.findByText("700 积分已到账")).toBeTruthy();
  });
});

type Deferred = {
  promise: Promise<{ redeemedCredits: number | null; balance: number | null }>;
  resolve: (value: { redeemedCredits: number | null; balance: number | null }) => void;
  reject: (error: unknown) => void;
};
function deferred(): Deferred {
  let resolve!: Deferred["resolve"];
  let reject!: Deferred["reject"];
  const promise = new Promise<Parameters<Deferred["resolve"]>[0]>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const ledgerLine = (i: number): CreditTransaction => ({
  id: `l${i}`,
  creditsDelta: i % 2 === 0 ? 100 : -20,
  occurredAt: "2026-01-05T09:30:00+08:00",
  displayLabel: i % 2 === 0 ? "充值" : "任务消耗",
});

describe("points section", () => {
  it.each([
    [0, 0, 0, 0],
    [50, 0, 0, 0],
    [30, 120, 0.25, 25],
    [150, 100, 1, 100],
  ])("%i used of %i is share %f, %i %", (used, total, share, percent) => {
    expect(usedShare(used, total)).toEqual({ share, percent });
  });

  it.each([
    [10, false],
    [11, true],
  ])("with %i ledger lines the pager shows: %s", async (total, pager) => {
    const gateway = createFakePaidGateway();
    gateway.ledgerPage = (page, pageSize) => ({
      items: Array.from({ length: Math.min(10, total) }, (_, i) => ledgerLine(i)),
      page,
      pageSize,
      total,
    });
    setUser({ username: "u", credits: 1500, used_credits: 500, total_credits: 2000 });
    withStore(gateway, () => <PointsSection onOpenPricing={() => {}} />);
    const table = await screen.findByRole("table", { name: "积分明细" });
    await waitFor(() => expect(within(table).getAllByText("+100")).toHaveLength(5));
    expect(within(table).getAllByText("2026.01.05   09:30", { normalizer: (s) => s })).toHaveLength(10);
    expect(screen.getByText("(已使用25%)")).toBeTruthy();
    expect(screen.queryByRole("navigation", { name: "分页" }) !== null).toBe(pager);
    if (pager) {
      expect((screen.getByRole("button", { name: "上一页" }) as HTMLButtonElement).disabled).toBe(true);
      expect(screen.getByLabelText("第 1 页，共 2 页")).toBeTruthy();
    }
  });

  it("a changed balance reloads the ledger and packages", async () => {
    const gateway = createFakePaidGateway();
    setUser({ username: "u", credits: 1500, used_credits: 500, total_credits: 2000 });
    withStore(gateway, () => <PointsSection onOpenPricing={() => {}} />);
    await waitFor(() => expect(gateway.calls.ledger).toBe(1));
    setUser({ username: "u", credits: 3500, used_credits: 500, total_credits: 4000 });
    await waitFor(() => expect(gateway.calls.ledger).toBe(2));
    expect(gateway.calls.packages).toBe(2);
  });

  it("packages show used share, expiry and the expired tag", async () => {
    vi.useFakeTimers({ now: new Date("2026-06-01T12:00:00+08:00"), shouldAdvanceTime: true });
    const gateway = createFakePaidGateway();
    gateway.packagesPage = () => ({
      items: [
        { balance: 50, consumed: 150, total: 200, expiresAt: "2026-06-01T12:00:00+08:00" },
        { balance: 100, consumed: 0, total: 100, expiresAt: "2026-07-01T00:00:00+08:00" },
      ],
      page: 1,
      pageSize: 100,
      total: 2,
    });
    setUser({ username: "u", credits: 1, used_credits: 0, total_credits: 1 });
    withStore(gateway, () => <PointsSection onOpenPricing={() => {}} />);
    expect(await screen.findByText("活动奖励")).toBeTruthy();
    const bars = screen.getAllByRole("progressbar", { name: "活动奖励积分用量" });
    expect(bars.map((b) => [b.getAttribute("value"), b.dataset.expired])).toEqual([
      ["75", "true"],
      ["0", "false"],
    ]);
    expect(screen.getAllByText("已过期")).toHaveLength(1);
    expect(screen.getByText("到期时间：2026-07-01 00:00:00")).toBeTruthy();
  });

  it.each([
    [new ApiError("登录已过期", 401), [], ["登录已过期"]],
    [new ApiError("boom", 500), ["服务异常，请稍后重试"], []],
    [new TypeError("offline"), ["积分信息加载失败，请检查网络连接"], []],
  ])("a failed ledger load (%s) is reported and offers a retry", async (failure, errors, notices) => {
    const user = userEvent.setup();
    const gateway = createFakePaidGateway();
    gateway.failNext.ledger = failure;
    withStore(gateway, () => <PointsSection onOpenPricing={() => {}} />);
    await user.click(await screen.findByRole("button", { name: "加载失败，点击重试" }));
    expect(errorToasts()).toEqual(errors);
    expect(
      visibleToasts()
        .filter((t) => t.kind === "show")
        .map((t) => t.message),
    ).toEqual(notices);
    expect(await screen.findByText("暂无积分记录")).toBeTruthy();
  });
});

describe("service answers with bad times", () => {
  // The service's answers as they come, through the real gateway.
  function gatewayAnswering(answers: { ledger?: unknown[]; packages?: unknown[]; orders?: unknown[] }) {
    const page = { page_number: 1, page_size: 10 };
    const api = {
      getCreditLedger: async () => ({
        entries: answers.ledger ?? [],
        total_count: answers.ledger?.length ?? 0,
        ...page,
      }),
      getBenefitPackages: async () => ({
        items: answers.packages ?? [],
        total_count: answers.packages?.length ?? 0,
        ...page,
      }),
      getOrders: async () => ({ orders: answers.orders ?? [], total_count: answers.orders?.length ?? 0, ...page }),
    } as unknown as PaidFeatureApi;
    return new PaidFeatureGateway({ getToken: () => "token", api });
  }

  it("a ledger entry without a time is the ledger's load failure; a package without expiry hides the packages", async () => {
    setUser({ username: "u", credits: 1, used_credits: 0, total_credits: 1 });
    const gateway = gatewayAnswering({
      ledger: [{ type: "注册奖励", credits: 100 }],
      packages: [{ credits: 1, used_credits: 0, total_credits: 1, expires_at: null }],
    });
    withStore(gateway, () => <PointsSection onOpenPricing={() => {}} />);
    expect(await screen.findByRole("button", { name: "加载失败，点击重试" })).toBeTruthy();
    expect(errorToasts()).toEqual(["积分信息加载失败，请检查网络连接"]);
    expect(screen.queryByText("积分明细加载中…")).toBeNull();
    expect(screen.queryByText("活动奖励")).toBeNull();
    expect(screen.getByText("积分用量")).toBeTruthy();
  });

  it("an order paid at no valid time is the bill's load failure", async () => {
    const gateway = gatewayAnswering({
      orders: [
        { order_no: "A", product_name: "涡轮加速包", total_koin: 1, paid_amount: 1, status: 2, paid_at: "soon" },
      ],
    });
    withStore(gateway, () => <BillingSection />);
    expect(await screen.findByRole("button", { name: "加载失败，点击重试" })).toBeTruthy();
    expect(errorToasts()).toEqual(["账单加载失败，请检查网络连接"]);
  });

  it("a record whose time cannot be shown still shows the rest of it", async () => {
    const gateway = createFakePaidGateway();
    gateway.ledgerPage = (page, pageSize) => ({
      items: [{ ...ledgerLine(0), occurredAt: "not a time", displayLabel: "注册奖励" }],
      page,
      pageSize,
      total: 1,
    });
    gateway.packagesPage = () => ({
      items: [{ balance: 1, consumed: 0, total: 1, expiresAt: "" }],
      page: 1,
      pageSize: 100,
      total: 1,
    });
    setUser({ username: "u", credits: 1, used_credits: 0, total_credits: 1 });
    withStore(gateway, () => <PointsSection onOpenPricing={() => {}} />);
    const table = await screen.findByRole("table", { name: "积分明细" });
    await waitFor(() => expect(within(table).getByText("注册奖励")).toBeTruthy());
    expect(within(table).getByText("--")).toBeTruthy();
    expect(screen.getByText("到期时间：--")).toBeTruthy();
  });
});

describe("billing section", () => {
  const order = (status: OrderRecord["status"], paidAt: string | null): OrderRecord => ({
    orderNo: `NO-${status}`,
    planId: "turbo",
    planName: "涡轮加速包",
    grantedCredits: 2000,
    paidAmount: { currency: "CNY", amountMinor: 990 },
    status,
    paidAt,
  });

  it("lists orders with their status texts, and a second opening shows the stored page at once", async () => {
    const gateway = createFakePaidGateway();
    gateway.ordersPage = (page, pageSize) => ({
      items: [
        order("created", null),
        order("paid", "2026-01-05T09:30:00+08:00"),
        order("completed", null),
        order("failed", null),
        order("closed", null),
      ],
      page,
      pageSize,
      total: 5,
    });
    const [shown, setShown] = createSignal(true);
    withStore(gateway, () => (
      <Show when={shown()}>
        <BillingSection />
      </Show>
    ));
    const table = await screen.findByRole("table", { name: "账单" });
    await waitFor(() => expect(within(table).getByText("待支付")).toBeTruthy());
    for (const text of ["积分发放中", "已完成", "失败", "已关闭", "¥9.9", "--"])
      expect(within(table).getAllByText(text).length).toBeGreaterThan(0);
    setShown(false);
    setShown(true);
    expect(screen.queryByText("账单加载中…")).toBeNull();
    expect(gateway.calls.orders).toBe(1);
  });

  it("the table is a Tab stop inside its scrolling card, so the keys scroll the columns beyond its edge", async () => {
    const gateway = createFakePaidGateway();
    gateway.ordersPage = (page, pageSize) => ({ items: [order("paid", null)], page, pageSize, total: 1 });
    withStore(gateway, () => <BillingSection />);
    await screen.findByText("积分发放中");
    await userEvent.tab();
    const table = screen.getByRole("table", { name: "账单" });
    expect(document.activeElement).toBe(table);
    expect(table.parentElement).toBe(screen.getByTestId("billing-scroller"));
  });

  it("a card narrower than the table fades at each edge beyond which columns lie", async () => {
    const gateway = createFakePaidGateway();
    gateway.ordersPage = (page, pageSize) => ({ items: [order("paid", null)], page, pageSize, total: 1 });
    withStore(gateway, () => <BillingSection />);
    await screen.findByText("积分发放中");
    const scroller = screen.getByTestId("billing-scroller");
    const fades = () => ["left", "right"].filter((side) => screen.queryByTestId(`edge-fade-${side}`));
    expect(fades()).toEqual([]);

    const card = giveSidewaysGeometry(scroller, 600, 800);
    card.resize(600);
    expect(fades()).toEqual(["right"]);
    card.scrollTo(120);
    expect(fades()).toEqual(["left", "right"]);
    card.scrollTo(200);
    expect(fades()).toEqual(["left"]);
    // Widened to hold the whole table: nothing lies beyond.
    card.resize(800);
    expect(fades()).toEqual([]);
  });
});

describe("registration bonus banner", () => {
  it.each([
    ["true", false],
    ["yes", true],
    [null, true],
  ])("with the stored value %s the banner shows: %s", async (stored, shows) => {
    if (stored !== null) localStorage.setItem(REGISTRATION_BONUS_DISMISSED_KEY, stored);
    render(() => <RegistrationBonusBanner credits={2000} />);
    await Promise.resolve();
    expect(screen.queryByText("2000") !== null).toBe(shows);
    expect(trackCalls.filter(([key]) => key === "registration_bonus_exposed")).toHaveLength(shows ? 1 : 0);
  });

  it("dismissing hides it and remembers", async () => {
    const user = userEvent.setup();
    render(() => <RegistrationBonusBanner credits={2000} />);
    await user.click(await screen.findByRole("button", { name: "关闭注册奖励提示" }));
    expect(screen.queryByText("2000")).toBeNull();
    expect(localStorage.getItem(REGISTRATION_BONUS_DISMISSED_KEY)).toBe("true");
  });
});
