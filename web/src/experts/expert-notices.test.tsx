import { cleanup, fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { createRoot, createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { reportNoAnimations } from "../kit/jsdom-animations";
import { createCatalogueStore } from "./catalogue-store";
import { apiRequest } from "../account/api-client";
import { ExpertIntroduction, ExpertLabel, ExpertOfferCard, ICON_RETRY_PAUSES_MS } from "./ExpertNotices";
import { type ExpertStore, ExpertStoreProvider } from "./expert-store";
import { dataAnalyst, pptDesigner, testCatalog } from "./test-catalogue";
import type { ExpertTurn } from "./turn-machine";

const reason = "这段理由不给用户看";

function turn(fields: Partial<ExpertTurn> = {}, kind: "recommend" | "switch" = "recommend"): ExpertTurn {
  return {
    sessionId: "s1",
    logicalTurnId: "t1",
    inputs: [],
    selected: kind === "switch" ? pptDesigner : null,
    actual: null,
    phase: "waiting",
    error: null,
    offer: {
      requestId: "r1",
      expiresAt: Date.now() + 29_900,
      target: { ...dataAnalyst, description: "擅长数据\n也会画图", tags: ["数据", "图表", "报表"] },
      question: {
        kind,
        expertId: "data-analyst",
        originalQuestion: "",
        text: reason,
        accept: "接受",
        decline: "拒绝",
      },
    },
    ...fields,
  };
}

beforeEach(() => reportNoAnimations());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("expert offer card", () => {
  it("counts the seconds down every quarter second and never below zero", async () => {
    vi.useFakeTimers();
    render(() => <ExpertOfferCard turn={turn()} onResolve={() => {}} />);
    const card = screen.getByRole("region", { name: "专家推荐" });
    expect(card.textContent).toContain("数据分析专员");
    expect(card.textContent).toContain("数据 · 图表");
    expect(card.textContent).not.toContain(reason);
    expect(screen.getByRole("button", { name: "跳过 (30s)" })).toBeTruthy();
    await vi.advanceTimersByTimeAsync(29_700);
    expect(screen.getByRole("button", { name: "跳过 (1s)" })).toBeTruthy();
    await vi.advanceTimersByTimeAsync(300);
    expect(screen.getByRole("button", { name: "跳过 (0s)" })).toBeTruthy();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(screen.getByRole("button", { name: "跳过 (0s)" })).toBeTruthy();
  });

  it.each([
    ["recommend", "专家推荐", "跳过 (30s)", "启用专家"],
    ["switch", "专家切换", "暂不 (30s)", "立即切换"],
  ] as const)("a %s offer answers the machine with its request id", async (kind, label, decline, accept) => {
    const onResolve = vi.fn();
    render(() => <ExpertOfferCard turn={turn({}, kind)} onResolve={onResolve} />);
    expect(screen.getByRole("region", { name: label })).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: decline }));
    await userEvent.click(screen.getByRole("button", { name: accept }));
    expect(onResolve.mock.calls).toEqual([
      ["r1", false],
      ["r1", true],
    ]);
  });

  it.each([
    ["without icon_url", "", 0],
    ["with an http icon_url", "http://icons.example/d.png", 0],
    ["with a safe icon_url", "https://icons.example/d.png", 1],
  ])("a target %s shows its icon only when it has a usable one, no placeholder", (_case, iconUrl, icons) => {
    const offered = turn();
    const target = { ...offered.offer!.target, icon_url: iconUrl };
    render(() => <ExpertOfferCard turn={{ ...offered, offer: { ...offered.offer!, target } }} onResolve={() => {}} />);
    const card = screen.getByRole("region", { name: "专家推荐" });
    expect(card.querySelectorAll("img")).toHaveLength(icons);
    // Nothing stands in for a missing icon: the name leads the card.
    expect(card.querySelectorAll("[aria-hidden=true]")).toHaveLength(0);
    expect(card.textContent).toContain("数据分析专员");
  });

  it.each([
    ["initializing", true],
    ["preparing", true],
    ["executing", false],
    ["completed", false],
  ] as const)("without an offer, phase %s shows the preparation line: %s", (phase, shown) => {
    render(() => <ExpertOfferCard turn={turn({ phase, offer: null })} onResolve={() => {}} />);
    expect(screen.queryByText("正在准备专家运行环境") !== null).toBe(shown);
  });
});

describe("an offer answered from the keyboard", () => {
  it.each([
    ["启用专家", true],
    ["跳过 (30s)", false],
  ])("%s takes the focus on to the prompt box once the card is gone", async (button, accepted) => {
    const [open, setOpen] = createSignal(true);
    const onResolve = vi.fn(() => setOpen(false));
    render(() => (
      <>
        {open() && <ExpertOfferCard turn={turn()} onResolve={onResolve} />}
        <div data-testid="composer-box">
          <div contentEditable={true} role="textbox" aria-label="提示词" />
        </div>
      </>
    ));
    screen.getByRole("button", { name: button }).focus();
    await userEvent.keyboard("{Enter}");
    expect(onResolve).toHaveBeenCalledWith("r1", accepted);
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "提示词" }));
  });
});

describe("expert label", () => {
  it("shows an icon only for a safe address, and the working line while processing", () => {
    const [processing, setProcessing] = createSignal(true);
    const { container } = render(() => (
      <>
        <ExpertLabel
          expert={{ id: "a", name: "安全图标", iconUrl: "https://icons.example/a.png" }}
          isProcessing={processing()}
        />
        <ExpertLabel
          expert={{ id: "b", name: "明文图标", iconUrl: "http://icons.example/b.png" }}
          isProcessing={false}
        />
        <ExpertLabel expert={null} isProcessing />
      </>
    ));
    expect(Array.from(container.querySelectorAll("img"), (img) => img.getAttribute("src"))).toEqual([
      "https://icons.example/a.png",
    ]);
    expect(screen.getByText("明文图标")).toBeTruthy();
    expect(screen.getAllByText(/正在处理你的任务/)).toHaveLength(1);
    setProcessing(false);
    expect(screen.queryByText(/正在处理你的任务/)).toBeNull();
  });
});

describe("expert pictures that cannot load", () => {
  const offerWithIcon = () => {
    const offered = turn();
    const target = { ...offered.offer!.target, icon_url: "https://icons.example/gone.png" };
    return { ...offered, offer: { ...offered.offer!, target } };
  };
  it.each([
    [
      "the label above a reply",
      () => (
        <ExpertLabel
          expert={{ id: "a", name: "数据分析专员", iconUrl: "https://icons.example/gone.png" }}
          isProcessing={false}
        />
      ),
    ],
    ["the offer card's target", () => <ExpertOfferCard turn={offerWithIcon()} onResolve={() => {}} />],
  ])("%s shows the placeholder square instead of a broken picture", (_case, view) => {
    const { container } = render(view);
    const picture = container.querySelector("img");
    expect(picture?.getAttribute("src")).toBe("https://icons.example/gone.png");
    expect(container.querySelector("[data-expert-icon-placeholder]")).toBeNull();
    fireEvent.error(picture!);
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("[data-expert-icon-placeholder]")).not.toBeNull();
    expect(container.textContent).toContain("数据分析专员");
  });

  it("tries a new address again after a failed one", () => {
    const [address, setAddress] = createSignal("https://icons.example/gone.png");
    const { container } = render(() => (
      <ExpertLabel expert={{ id: "a", name: "数据分析专员", iconUrl: address() }} isProcessing={false} />
    ));
    fireEvent.error(container.querySelector("img")!);
    expect(container.querySelector("img")).toBeNull();
    setAddress("https://icons.example/new.png");
    expect(container.querySelector("img")?.getAttribute("src")).toBe("https://icons.example/new.png");
  });
});

describe("expert pictures while the service is away", () => {
  it("a failed picture is fetched again once the service answers again, and after a pause while nothing asks it", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    vi.stubGlobal("__VELQUOR_DEPLOYMENT__", { service_api_base: "https://svc.test/api" });
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response("{}", { status: 200, headers: { "Content-Type": "application/json" } })),
    );
    try {
      const { container } = render(() => (
        <ExpertLabel
          expert={{ id: "a", name: "数据分析专员", iconUrl: "https://svc.test/icons/a.png" }}
          isProcessing={false}
        />
      ));
      const picture = () => container.querySelector("img");
      fireEvent.error(picture()!);
      expect(picture()).toBeNull();
      await apiRequest("/users");
      expect(picture()?.getAttribute("src")).toBe("https://svc.test/icons/a.png");

      fireEvent.error(picture()!);
      vi.advanceTimersByTime(ICON_RETRY_PAUSES_MS[1]! - 1);
      expect(picture()).toBeNull();
      vi.advanceTimersByTime(1);
      expect(picture()?.getAttribute("src")).toBe("https://svc.test/icons/a.png");
    } finally {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    }
  });
});

describe("expert feature introduction", () => {
  function withStore(confirm: () => Promise<unknown>) {
    const experts = createRoot(() =>
      createCatalogueStore({
        catalogue: async () => testCatalog(),
        confirm,
        markConfirmed: () => {},
        confirmed: () => false,
      }),
    );
    experts.bindAccount("13800000001");
    return { experts } as unknown as ExpertStore;
  }

  it.each([
    ["去试试", "去试试", true],
    ["the close button", "关闭专家介绍", false],
  ])("acknowledges the feature through %s and never shows again", async (_way, button, tries) => {
    let answer!: (value: unknown) => void;
    const confirm = vi.fn(() => new Promise((resolve) => (answer = resolve)));
    const store = withStore(confirm);
    await store.experts.refresh();
    const onTry = vi.fn();
    render(() => (
      <ExpertStoreProvider store={store}>
        <ExpertIntroduction suspended={false} onTry={onTry} />
      </ExpertStoreProvider>
    ));
    const dialog = await screen.findByRole("dialog", { name: "专家上线，专业的事交给专家" });
    expect(dialog.textContent).toContain("覆盖创意写作、数据分析、金融投资、科研论文等方向");
    fireEvent.click(screen.getByRole("button", { name: button }));
    // While the acknowledgement is confirmed both buttons are disabled, the × too.
    expect(screen.getByRole("button", { name: "正在确认" }).hasAttribute("disabled")).toBe(true);
    expect(screen.getByRole("button", { name: "关闭专家介绍" }).hasAttribute("disabled")).toBe(true);
    answer({ confirmed: true });
    await waitFor(() => expect(store.experts.confirmed()).toBe(true));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(onTry).toHaveBeenCalledTimes(tries ? 1 : 0);
  });

  it("stays closed while suspended or without a catalogue", async () => {
    const store = withStore(async () => ({ confirmed: true }));
    const [suspended, setSuspended] = createSignal(true);
    render(() => (
      <ExpertStoreProvider store={store}>
        <ExpertIntroduction suspended={suspended()} onTry={() => {}} />
      </ExpertStoreProvider>
    ));
    setSuspended(false);
    expect(screen.queryByRole("dialog")).toBeNull();
    setSuspended(true);
    await store.experts.refresh();
    expect(screen.queryByRole("dialog")).toBeNull();
    setSuspended(false);
    expect(await screen.findByRole("dialog")).toBeTruthy();
  });
});
