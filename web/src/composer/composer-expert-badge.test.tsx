import { cleanup, render, screen } from "@solidjs/testing-library";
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
