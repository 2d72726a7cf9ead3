import { cleanup, render, screen, waitFor } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { createRoot } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PromptProvider } from "../composer/prompt-context";
import { makePromptHarness } from "../composer/test-support";
import { createCatalogueStore } from "../experts/catalogue-store";
import { type ExpertStore, ExpertStoreProvider } from "../experts/expert-store";
import { testCatalog } from "../experts/test-catalogue";
import { installFakeBridge } from "../shell/fake-bridge";
import { ForceUpdateProvider } from "../updates/context";
import type { ForceUpdateStore } from "../updates/force-update-store";
import { WelcomePage } from "./WelcomePage";

vi.setConfig({ testTimeout: 30_000 });
afterEach(cleanup);

const PPT_CAPSULE = "PPT 设计师：做一份年终汇报 PPT";

/** The home page over a catalogue not loaded yet; `refreshes` counts the catalogue loads. */
function renderHome(options: { blocked?: boolean; busy?: boolean } = {}) {
  installFakeBridge(async (name) => (name === "check_attachment_paths" ? [] : null));
  let refreshes = 0;
  const experts = createRoot(() =>
    createCatalogueStore({
      catalogue: async () => {
        refreshes += 1;
        await new Promise((resolve) => setTimeout(resolve, 20));
        return testCatalog();
      },
      confirm: async () => ({ confirmed: true }),
      markConfirmed: () => {},
      confirmed: () => true,
    }),
  );
  experts.bindAccount("13800000001");
  const select = vi.fn();
  const store = {
    experts,
    select,
    selected: () => null,
    canAppend: () => false,
    isActive: () => false,
    ownershipBlocked: () => false,
  } as unknown as ExpertStore;
  const prompt = makePromptHarness();
  if (options.busy) {
    prompt.client.session.create.mockImplementation(() => new Promise(() => {}));
    prompt.store.setPromptNodes([{ type: "text", text: "first task" }]);
    void prompt.store.sendPrompt();
  }
  const forceUpdate = { hasBlock: () => options.blocked ?? false } as unknown as ForceUpdateStore;
  render(() => (
    <ForceUpdateProvider store={forceUpdate}>
      <ExpertStoreProvider store={store}>
        <PromptProvider store={prompt.store}>
          <WelcomePage directoryPath={null} fullscreen={false} />
        </PromptProvider>
      </ExpertStoreProvider>
    </ForceUpdateProvider>
  ));
  return { prompt, select, refreshes: () => refreshes };
}

describe("the expert prompt capsules", () => {
  it.each([
    { name: "a forced update blocks sending", blocked: true, busy: false, disabled: true },
    { name: "a prompt is being sent", blocked: false, busy: true, disabled: true },
    { name: "the composer is free", blocked: false, busy: false, disabled: false },
  ])("are disabled exactly while $name", async ({ blocked, busy, disabled }) => {
    const home = renderHome({ blocked, busy });
    if (busy) await waitFor(() => expect(home.prompt.store.busy()).toBe(true));
    expect((screen.getByRole("button", { name: PPT_CAPSULE }) as HTMLButtonElement).disabled).toBe(disabled);
    home.prompt.dispose();
  });

  it("a capsule chosen before the catalogue loaded fills the prompt and selects its expert once the catalogue is there", async () => {
    const home = renderHome();
    await userEvent.click(screen.getByRole("button", { name: PPT_CAPSULE }));
    expect(home.prompt.store.prompt()).toContain("制作成一份专业的汇报 PPT");
    await waitFor(() => expect(home.select).toHaveBeenCalledTimes(1));
    expect(home.select).toHaveBeenCalledWith(null, expect.objectContaining({ name: "PPT设计师" }));
    expect(home.refreshes()).toBe(1);
    home.prompt.dispose();
  });
});
