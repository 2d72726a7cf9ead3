import { createRoot, createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SessionRecord } from "../engine/engine-client";
import { installFakeBridge } from "../shell/fake-bridge";
import { createSessionTitleStore, normalizeManualTitle, TITLE_STATUS_EXPIRY_MS } from "./session-title-store";

const record = (id: string, title = "Untitled"): SessionRecord => ({
  id,
  directory: null,
  workspacePath: null,
  title,
  lastUserMessageAt: null,
  time: { created: 1, updated: 1 },
});

type Answer = (args: Record<string, unknown>) => unknown;

function setup(answers: Record<string, Answer> = {}) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const fake = installFakeBridge(async (name, args) => {
    calls.push([name, (args ?? {}) as Record<string, unknown>]);
    const answer = answers[name];
    if (!answer) return null;
    return answer((args ?? {}) as Record<string, unknown>);
  });
  return createRoot((dispose) => {
    const [sessions, setSessions] = createSignal<SessionRecord[]>([record("s1"), record("s2")]);
    const store = createSessionTitleStore({ sessions, setSessions });
    return { store, sessions, emit: fake.emit, calls, dispose };
  });
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("the page's title store", () => {
  it("keeps the title of the newest generation when events arrive out of order", async () => {
    const t = setup();
    await flush();
    t.emit("session-title-updated", { sessionId: "s1", title: "Third", promptTextCount: 10, generationSeq: 3 });
    t.emit("session-title-updated", { sessionId: "s1", title: "Second", promptTextCount: 5, generationSeq: 2 });
    t.emit("session-title-generation-failed", { sessionId: "s1", promptTextCount: 5, generationSeq: 2 });
    expect(t.store.titleFor("s1")).toBe("Third");
    expect(t.sessions().map((s) => s.title)).toEqual(["Third", "Untitled"]);
    t.emit("session-title-updated", { sessionId: "s1", title: "  ", generationSeq: 4 });
    expect(t.store.titleFor("s1")).toBe("Third");
    t.dispose();
  });

  it("clears the pending mark when generation fails and when a status expires", async () => {
    const t = setup({
      session_title_record_prompt: () => ({
        shouldGenerate: true,
        promptTextCount: 1,
        promptTextsForTitle: ["hi"],
        generationSeq: 1,
      }),
    });
    await flush();
    t.store.markPendingTitle("s1");
    await t.store.recordPromptText("s1", "  hi  ");
    expect(t.calls.find(([name]) => name === "session_title_record_prompt")?.[1]).toEqual({
      sessionId: "s1",
      text: "hi",
    });
    expect(t.calls.find(([name]) => name === "morvanta_generate_session_title")?.[1]).toEqual({
      sessionId: "s1",
      promptTexts: ["hi"],
      promptTextCount: 1,
      generationSeq: 1,
    });
    expect(t.store.titleGenerationStatus("s1")).toBe("queued");
    t.emit("session-title-generation-started", { sessionId: "s1", promptTextCount: 1, generationSeq: 1 });
    expect(t.store.titleGenerationStatus("s1")).toBe("running");
    t.emit("session-title-generation-failed", { sessionId: "s1", promptTextCount: 1, generationSeq: 1 });
    expect(t.store.isPendingTitle("s1")).toBe(false);
    expect(t.store.isGeneratingTitle("s1")).toBe(false);

    t.store.markPendingTitle("s2");
    t.emit("session-title-generation-queued", { sessionId: "s2", promptTextCount: 1, generationSeq: 1 });
    await vi.advanceTimersByTimeAsync(TITLE_STATUS_EXPIRY_MS - 1);
    expect(t.store.isPendingTitle("s2")).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.store.isPendingTitle("s2")).toBe(false);
    expect(t.store.titleGenerationStatus("s2")).toBeNull();
    t.dispose();
  });

  it("clears the pending mark when asking for a title fails", async () => {
    const t = setup({
      session_title_record_prompt: () => ({
        shouldGenerate: true,
        promptTextCount: 1,
        promptTextsForTitle: ["x"],
        generationSeq: 1,
      }),
      morvanta_generate_session_title: () => Promise.reject("Morvanta not started"),
    });
    t.store.markPendingTitle("s1");
    await t.store.recordPromptText("s1", "x");
    await flush();
    expect(t.store.isPendingTitle("s1")).toBe(false);
    expect(t.store.isGeneratingTitle("s1")).toBe(false);
    t.dispose();
  });

  it("renames with a normalised manual title that later generations do not replace on the list", async () => {
    const t = setup({
      session_title_list: () => ({
        version: 1,
        sessions: {
          s1: {
            title: "Auto",
            source: "auto",
            promptTextCount: 1,
            lastTitlePromptCount: 1,
            recentPromptTexts: ["a"],
            generationSeq: 1,
            updatedAt: 1,
          },
        },
      }),
    });
    await t.store.hydrate();
    expect(t.sessions()[0]?.title).toBe("Auto");
    await t.store.renameSession("s1", "  word  \n\n second ");
    expect(t.calls.find(([name]) => name === "session_title_set_manual")?.[1]).toEqual({
      sessionId: "s1",
      title: "word second",
    });
    expect(t.store.titleBySessionId().s1).toMatchObject({
      title: "word second",
      source: "manual",
      recentPromptTexts: ["a"],
      generationSeq: 1,
    });
    await expect(t.store.renameSession("s1", " \n ")).rejects.toThrow("标题不能为空");
    t.dispose();
  });

  it("cuts manual titles to thirty characters, counting an emoji as one", () => {
    expect(normalizeManualTitle("x".repeat(40))).toBe("x".repeat(30));
    expect(Array.from(normalizeManualTitle("😀".repeat(31)))).toHaveLength(30);
  });
});
