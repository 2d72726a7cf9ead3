import { cleanup, render, screen, waitFor } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { createRoot } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createExpertStore, ExpertStoreProvider } from "../experts/expert-store";
import { signedInExpertOptions } from "../experts/test-catalogue";
import { installFakeBridge } from "../shell/fake-bridge";
import { Composer } from "./Composer";
import { PromptProvider } from "./prompt-context";
import { makePromptHarness } from "./test-support";

vi.setConfig({ testTimeout: 30_000 });
afterEach(cleanup);

const EDITOR = { name: "Velquor会在你电脑里自动查找并完成，@引用附件" };

/** The session composer of "s1" with an expert store whose catalogue is in, `chosen` chosen. */
async function mountWithExperts(chosen: string | null) {
  installFakeBridge(async (name) => (name === "check_attachment_paths" ? [] : null));
  const experts = createRoot(() => createExpertStore(signedInExpertOptions({ selectedSessionId: () => "s1" })));
  await vi.waitFor(() => expect(experts.experts.account()).toBe("13800000001"));
  await experts.experts.refresh();
  experts.select("s1", experts.experts.experts().find((expert) => expert.name === chosen) ?? null);
  const prompt = makePromptHarness({}, "s1");
  render(() => (
    <ExpertStoreProvider store={experts}>
      <PromptProvider store={prompt.store}>
        <Composer sessionDirectory="/w/s1" />
      </PromptProvider>
    </ExpertStoreProvider>
  ));
  return { experts, prompt, editor: screen.getByRole("textbox", EDITOR) };
}

describe("the composer's layout", () => {
  it.each([
    ["no expert", null, "48px"],
    ["an expert chosen", "数据分析专员", "120px"],
  ])("with %s the editor may grow to %s", async (_case, chosen, limit) => {
    const { prompt, editor } = await mountWithExperts(chosen);
    expect(editor.style.maxHeight).toBe(limit);
    prompt.dispose();
  });

  it("the send button shows the 20-px paper plane of the icon set, not a character", async () => {
    const { prompt } = await mountWithExperts(null);
    const send = screen.getByRole("button", { name: "发送" });
    expect(send.textContent).toBe("");
    expect(send.querySelector("svg")?.getAttribute("width")).toBe("20");
    prompt.dispose();
  });

  it("the placeholder keeps to one line of the editor however narrow, cut with an ellipsis", async () => {
    const { prompt } = await mountWithExperts(null);
    const placeholder = screen.getByText(EDITOR.name, { selector: "[aria-hidden=true]" });
    const style = getComputedStyle(placeholder);
    expect([style.whiteSpace, style.overflow, style.textOverflow]).toEqual(["nowrap", "hidden", "ellipsis"]);
    prompt.dispose();
  });

  it("Shift+Tab from the editor reaches the badge's remove button, its one stop; removing goes back to the editor", async () => {
    const { experts, prompt, editor } = await mountWithExperts("数据分析专员");
    const user = userEvent.setup();
    editor.focus();
    await user.tab({ shift: true });
    const remove = screen.getByRole("button", { name: "移除所选专家：数据分析专员" });
    await waitFor(() => expect(document.activeElement).toBe(remove));
    await user.keyboard("{Enter}");
    expect(experts.selected("s1")).toBeNull();
    expect(document.activeElement).toBe(editor);
    prompt.dispose();
  });
});

describe("the chosen expert in the composer", () => {
  it.each([
    { layout: "compact", attachments: 0 },
    { layout: "expanded", attachments: 1 },
  ])("shows as a badge in the $layout layout", async ({ attachments }) => {
    installFakeBridge(async (name) => (name === "check_attachment_paths" ? [] : null));
    const experts = createRoot(() => createExpertStore(signedInExpertOptions({ selectedSessionId: () => "s1" })));
    await vi.waitFor(() => expect(experts.experts.account()).toBe("13800000001"));
    await experts.experts.refresh();
    const analyst = experts.experts.experts().find((expert) => expert.name === "数据分析专员") ?? null;
    experts.select("s1", analyst);
    const prompt = makePromptHarness({}, "s1");
    prompt.store.setAttachments(
      Array.from({ length: attachments }, (_, i) => ({
        id: `a${i}`,
        type: "file" as const,
        path: `/w/s1/report${i}.pdf`,
        name: `report${i}.pdf`,
        source: "local" as const,
        previewUrl: null,
        directoryPath: null,
      })),
    );
    render(() => (
      <ExpertStoreProvider store={experts}>
        <PromptProvider store={prompt.store}>
          <Composer sessionDirectory="/w/s1" />
        </PromptProvider>
      </ExpertStoreProvider>
    ));
    expect(screen.getAllByText("数据分析专员")).toHaveLength(1);
    prompt.dispose();
  });
});
