import { cleanup, fireEvent, render, screen, waitFor, within } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { reportNoAnimations } from "../kit/jsdom-animations";
import { clearToasts, Toaster } from "../kit/toast";
import { installFakeBridge } from "../shell/fake-bridge";
import type { ExpertCatalog } from "./expert-catalogue";
import { createExpertStore, type ExpertStore, ExpertStoreProvider } from "./expert-store";
import { ExpertPage, expertUseTarget, PIN_FAILED } from "./ExpertPage";
import { createExpertUse } from "./ExpertPageHost";
import { ComposerExpertMenu, ExpertBadge, ExpertPromptCapsules, isBadgeRemovalKey } from "./ExpertPicker";
import { signedInExpertOptions, testExpert } from "./test-catalogue";

const catalog: ExpertCatalog = {
  schema_version: 1,
  experts: [
    testExpert("writer", { name: "写作助手" }),
    testExpert("ppt", {
      name: "PPT设计师",
      example_prompts: [{ id: "prompt-0", text: "把周报做成 PPT" }],
      icon_url: "https://icons.example/ppt.png",
    }),
    testExpert("data", { name: "数据分析专员" }),
    testExpert("stock", { name: "股票研究员" }),
  ],
};

/** A signed-in store without an engine: selections and the catalogue work, nothing runs. */
async function signedInStore(storage?: () => Storage | null): Promise<ExpertStore> {
  installFakeBridge();
  const store = createRoot(() => createExpertStore(signedInExpertOptions({ catalogue: () => catalog, storage })));
  await vi.waitFor(() => expect(store.experts.account()).toBe("13800000001"));
  await store.experts.refresh();
  return store;
}

// Menus are pressed through pointer events, which take a while on a busy machine.
vi.setConfig({ testTimeout: 30_000 });
beforeEach(() => reportNoAnimations());
afterEach(() => {
  cleanup();
  clearToasts();
  localStorage.clear();
});

describe("composer expert controls", () => {
  it("chooses a quick expert from the + menu, shows it as a badge and removes it", async () => {
    const store = await signedInStore();
    const focusEditor = vi.fn();
    const onAttach = vi.fn();
    render(() => (
      <ExpertStoreProvider store={store}>
        <ExpertBadge sessionId="s1" disabled={false} />
        <ComposerExpertMenu sessionId="s1" disabled={false} onAttach={onAttach} focusEditor={focusEditor} />
      </ExpertStoreProvider>
    ));
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "添加文件或选择专家" }));
    await user.click(screen.getByRole("menuitem", { name: "专家" }));
    const submenu = screen.getByRole("menu", { name: "专家" });
    expect(
      within(submenu)
        .getAllByRole("menuitem")
        .map((item) => item.textContent),
    ).toEqual(["PPT设计师", "数据分析专员", "股票研究员", "查看更多专家"]);
    await user.click(within(submenu).getByRole("menuitem", { name: "数据分析专员" }));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(focusEditor).toHaveBeenCalledTimes(1);
    expect(store.selected("s1")?.id).toBe("data");
    expect(store.selected(null)).toBeNull();

    await user.hover(screen.getByText("数据分析专员"));
    await user.click(screen.getByRole("button", { name: "移除所选专家：数据分析专员" }));
    expect(screen.queryByText("数据分析专员")).toBeNull();
    expect(store.selected("s1")).toBeNull();

    await user.click(screen.getByRole("button", { name: "添加文件或选择专家" }));
    await user.click(screen.getByRole("menuitem", { name: "添加文件" }));
    expect(onAttach).toHaveBeenCalledTimes(1);
    await user.click(screen.getByRole("button", { name: "添加文件或选择专家" }));
    await user.click(screen.getByRole("menuitem", { name: "专家" }));
    await user.click(screen.getByRole("menuitem", { name: "查看更多专家" }));
    expect(store.pageOpen()).toBe(true);
    expect(store.pageOrigin()).toEqual({ kind: "composer", sessionId: "s1" });
  });

  const key = (init: KeyboardEventInit & { keyCode?: number } = {}) =>
    new KeyboardEvent("keydown", { key: "Backspace", cancelable: true, ...init });
  it.each([
    ["plain Backspace in an empty prompt", key(), "", false, true],
    ["with text in the prompt", key(), "写", false, false],
    ["held down", key({ repeat: true }), "", false, false],
    ["with Shift", key({ shiftKey: true }), "", false, false],
    ["with Control", key({ ctrlKey: true }), "", false, false],
    ["while composing", key(), "", true, false],
    ["the composition key code", key({ keyCode: 229 }), "", false, false],
    ["another key", key({ key: "Delete" }), "", false, false],
  ])("Backspace removal: %s", (_case, event, text, composing, removes) => {
    expect(isBadgeRemovalKey(event, text, composing)).toBe(removes);
  });

  it("does not remove a handled Backspace", () => {
    const event = key();
    event.preventDefault();
    expect(isBadgeRemovalKey(event, "", false)).toBe(false);
  });
});

describe("expert page", () => {
  it("lists pinned experts first and pins from the card", async () => {
    const store = await signedInStore();
    render(() => <ExpertPage store={store.experts} source="nav" onUse={() => {}} />);
    const cards = () => screen.getAllByRole("button", { name: /^查看/ }).map((card) => card.getAttribute("aria-label"));
    expect(cards()).toEqual(["查看写作助手", "查看PPT设计师", "查看数据分析专员", "查看股票研究员"]);
    await userEvent.click(screen.getByRole("button", { name: "置顶股票研究员" }));
    await userEvent.click(screen.getByRole("button", { name: "置顶PPT设计师" }));
    expect(cards()).toEqual(["查看PPT设计师", "查看股票研究员", "查看写作助手", "查看数据分析专员"]);
    expect(screen.getByRole("button", { name: "取消置顶PPT设计师" }).getAttribute("aria-pressed")).toBe("true");
    await userEvent.click(screen.getByRole("button", { name: "取消置顶PPT设计师" }));
    expect(cards()[0]).toBe("查看股票研究员");
  });

  it("shows the placeholder for an expert picture that cannot load, on the card, in the details and in the badge", async () => {
    const store = await signedInStore();
    store.select("s1", store.experts.experts().find((e) => e.id === "ppt")!);
    const { container } = render(() => (
      <ExpertStoreProvider store={store}>
        <ExpertBadge sessionId="s1" disabled={false} />
        <ExpertPage store={store.experts} source="nav" onUse={() => {}} />
      </ExpertStoreProvider>
    ));
    const broken = () => Array.from(container.querySelectorAll("img[src='https://icons.example/ppt.png']"));
    expect(broken()).toHaveLength(2);
    for (const picture of broken()) fireEvent.error(picture);
    expect(broken()).toHaveLength(0);
    const card = screen.getByRole("button", { name: "查看PPT设计师" });
    expect(card.querySelector("[data-expert-icon-placeholder]")).not.toBeNull();
    await userEvent.click(card);
    const details = await screen.findByRole("dialog");
    const shown = details.querySelector("img[src='https://icons.example/ppt.png']");
    expect(shown).not.toBeNull();
    fireEvent.error(shown!);
    expect(details.querySelector("img")).toBeNull();
    expect(details.querySelector("[data-expert-icon-placeholder]")).not.toBeNull();
  });

  it("tells the user when a pin cannot be saved and keeps the order", async () => {
    const store = await signedInStore(
      () =>
        ({
          getItem: () => null,
          setItem: () => {
            throw new Error("QuotaExceededError");
          },
        }) as unknown as Storage,
    );
    render(() => (
      <>
        <ExpertPage store={store.experts} source="nav" onUse={() => {}} />
        <Toaster />
      </>
    ));
    await userEvent.click(screen.getByRole("button", { name: "置顶股票研究员" }));
    expect(await screen.findByText(PIN_FAILED)).toBeTruthy();
    expect(screen.getByRole("button", { name: "置顶股票研究员" }).getAttribute("aria-pressed")).toBe("false");
  });

  it("opens an expert's details and uses it with an example prompt or plainly", async () => {
    const store = await signedInStore();
    const onUse = vi.fn();
    render(() => <ExpertPage store={store.experts} source="composer" onUse={onUse} />);
    await userEvent.click(screen.getByRole("button", { name: "查看PPT设计师" }));
    const dialog = await screen.findByRole("dialog", { name: "PPT设计师" });
    expect(within(dialog).getByText("试试这样问")).toBeTruthy();
    await userEvent.click(within(dialog).getByRole("button", { name: "把周报做成 PPT" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(onUse).toHaveBeenLastCalledWith(expect.objectContaining({ id: "ppt" }), "把周报做成 PPT");

    await userEvent.click(await screen.findByRole("button", { name: "查看写作助手" }));
    await userEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "启用" }));
    expect(onUse).toHaveBeenLastCalledWith(expect.objectContaining({ id: "writer" }), undefined);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await userEvent.click(await screen.findByRole("button", { name: "启用数据分析专员" }));
    expect(onUse).toHaveBeenLastCalledWith(expect.objectContaining({ id: "data" }), undefined);
  });

  it.each([
    ["the composer of the selected task", { kind: "composer", sessionId: "s1" }, "s1", "s1", false],
    ["the composer of a task no longer selected", { kind: "composer", sessionId: "s1" }, "s2", null, true],
    ["the sidebar with a task selected", { kind: "nav", sessionId: null }, "s2", null, true],
    ["the sidebar on the home page", { kind: "nav", sessionId: null }, null, null, false],
  ] as const)("using an expert opened from %s", (_case, origin, selected, sessionId, reset) => {
    expect(expertUseTarget(origin, selected)).toEqual({ sessionId, resetToNewSession: reset });
  });
});

describe("using an expert from the page", () => {
  // What the composer went through: the prompts put into it and the moments it took the focus.
  function harness(origin: { kind: "composer" | "nav"; sessionId: string | null }, selected: string | null) {
    let selection = selected;
    const composer: string[] = [];
    const use = createExpertUse({
      pageOrigin: () => origin,
      selectedSessionId: () => selection,
      createSessionAndOpen: () => (selection = null),
      select: vi.fn(),
      closePage: vi.fn(),
      setPrompt: (text) => composer.push(`prompt:${text}`),
      focusComposer: () => composer.push("focus"),
    });
    return { use, composer, select: (id: string | null) => use.selectionChanged((selection = id)) };
  }
  const expert = catalog.experts[0]!;

  it.each([
    ["with an example prompt", "把周报做成 PPT", ["prompt:把周报做成 PPT", "focus"]],
    ["without an example prompt", undefined, ["focus"]],
  ])("in the selected task %s fills and focuses its composer", async (_case, text, expected) => {
    const { use, composer } = harness({ kind: "composer", sessionId: "s1" }, "s1");
    use.use(expert, text);
    await Promise.resolve();
    expect(composer).toEqual(expected);
  });

  it.each([
    ["with an example prompt", "把周报做成 PPT", ["prompt:把周报做成 PPT", "focus"]],
    ["without an example prompt", undefined, ["focus"]],
  ])("for a new task %s waits for the home page's composer", async (_case, text, expected) => {
    const { use, composer, select } = harness({ kind: "nav", sessionId: null }, "s2");
    use.use(expert, text);
    // The new task's home page is selected at once here; a later selection elsewhere takes nothing.
    await Promise.resolve();
    expect(composer).toEqual(expected);
    select("s3");
    select(null);
    await Promise.resolve();
    expect(composer).toEqual(expected);
  });
});

describe("prompt capsules", () => {
  it("names each capsule by its expert and label and hands the chosen one over", async () => {
    const store = await signedInStore();
    const onSelect = vi.fn();
    render(() => (
      <ExpertPromptCapsules
        items={store.experts.capsules()}
        sessionId={null}
        disabled={false}
        fullscreen={false}
        onSelect={onSelect}
      />
    ));
    const group = screen.getByRole("group", { name: "专家快捷提示词" });
    expect(within(group).getAllByRole("button")).toHaveLength(5);
    // Every capsule draws its own icon, also those whose expert the catalogue lacks.
    const drawings = within(group)
      .getAllByRole("button")
      .map((button) => button.querySelector("svg")?.outerHTML);
    expect(drawings.every((drawing) => drawing?.includes("<path"))).toBe(true);
    expect(new Set(drawings).size).toBe(5);
    const capsule = screen.getByRole("button", { name: "PPT 设计师：做一份年终汇报 PPT" });
    expect(capsule.getAttribute("title")).toContain("帮我把【上传的年终总结材料】");
    fireEvent.click(capsule);
    expect(onSelect).toHaveBeenCalledWith(
      expect.objectContaining({ id: "annual-report-ppt", expert: expect.objectContaining({ id: "ppt" }) }),
    );
    expect(screen.queryByRole("button", { name: "查看前面的快捷提示词" })).toBeNull();
  });
});
