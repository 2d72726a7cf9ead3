// The session list read again from the engine: one listing at a time, with one more after it for
// whatever asked meanwhile; what the page noted of a task stays until the engine's listing knows
// it, and a task removed while a listing runs stays removed.
import { createRoot, createSignal } from "solid-js";
import { afterEach, describe, expect, it } from "vitest";
import { installCommandTable } from "./command-table-shell";
import { createEngineClient, type EngineClient, resetEngineClientState } from "./engine-client";
import { createSessionStore } from "./session-store";

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

afterEach(() => resetEngineClientState());

type Listed = {
  conversationId: string;
  path: string;
  updatedAt?: string;
  preview?: string;
  lastUserMessageAt?: string;
  timestamp?: string;
};

/** A store whose engine answers each listing when the test lets it, with the list as it is then. */
function heldListings(initial: Listed[]) {
  let engineList = initial;
  const waiting: Array<() => void> = [];
  const fake = installCommandTable({
    morvanta_list_sessions: () =>
      new Promise((resolve) => waiting.push(() => resolve(engineList.map((item) => ({ ...item }))))),
    morvanta_list_approvals: () => [],
  });
  return createRoot((dispose) => {
    const [client, setClient] = createSignal<EngineClient | null>(null);
    const [selected, setSelected] = createSignal<string | null>(null);
    const store = createSessionStore({
      client,
      selectedSessionId: selected,
      setSelectedSessionId: setSelected,
      setError: () => {},
    });
    setClient(createEngineClient());
    return {
      fake,
      store,
      dispose,
      setEngineList: (list: Listed[]) => (engineList = list),
      /** Lets the oldest listing that waits answer; false when none waits. */
      answer: async () => {
        const next = waiting.shift();
        next?.();
        await settle();
        return next !== undefined;
      },
      listings: () => fake.calls("morvanta_list_sessions").length,
      rows: () => store.sessions().map((s) => [s.id, s.title, s.lastUserMessageAt, s.time.updated]),
    };
  });
}

const at = (iso: string) => Date.parse(iso);

describe("reading the session list again", () => {
  it("asked for while a listing runs, lists once more after it, shared by every request made meanwhile", async () => {
    const t = heldListings([{ conversationId: "s1", path: "/r/s1.jsonl", preview: "第一个" }]);
    const first = t.store.loadSessions();
    await settle();
    // A task the engine records meanwhile, and three requests while the first listing runs.
    t.setEngineList([
      { conversationId: "s2", path: "/r/s2.jsonl", preview: "第二个" },
      { conversationId: "s1", path: "/r/s1.jsonl", preview: "第一个" },
    ]);
    const requests = [t.store.loadSessions(), t.store.loadSessions(), t.store.loadSessions()];
    expect(t.listings()).toBe(1);
    expect(await t.answer()).toBe(true);
    await first;
    expect(t.listings()).toBe(2);
    expect(await t.answer()).toBe(true);
    await Promise.all(requests);
    expect(t.listings()).toBe(2);
    // What was asked for after the first listing began shows what the engine listed after it.
    expect(t.store.sessions().map((s) => s.id)).toEqual(["s2", "s1"]);
    expect(await t.answer()).toBe(false);
    t.dispose();
  });

  it("a task deleted while a listing runs does not come back when that listing lands", async () => {
    const t = heldListings([
      { conversationId: "s1", path: "/r/s1.jsonl" },
      { conversationId: "s2", path: "/r/s2.jsonl" },
    ]);
    void t.store.loadSessions();
    await t.answer();
    // The listing began before the engine deleted s2, and lands after the page heard of it.
    void t.store.loadSessions();
    await settle();
    t.store.removeSession("s2");
    await t.answer();
    expect(t.store.sessions().map((s) => s.id)).toEqual(["s1"]);
    // A later listing shows whatever the engine lists then.
    t.setEngineList([{ conversationId: "s1", path: "/r/s1.jsonl" }]);
    void t.store.loadSessions();
    await t.answer();
    expect(t.store.sessions().map((s) => s.id)).toEqual(["s1"]);
    t.dispose();
  });

  it.each([
    [
      "does not know the send yet: the row keeps what the page noted",
      "2026-03-01T10:00:00.000Z",
      ["s1", "旧标题", at("2026-03-01T12:00:00.000Z"), at("2026-03-01T12:00:05.000Z")],
    ],
    [
      "knows a later change: the row takes the engine's values",
      "2026-03-01T13:00:00.000Z",
      ["s1", "新标题", at("2026-03-01T13:00:00.000Z"), at("2026-03-01T13:00:00.000Z")],
    ],
  ])("a listing that %s", async (_name, engineTime, row) => {
    const t = heldListings([
      {
        conversationId: "s1",
        path: "/r/s1.jsonl",
        preview: "旧标题",
        timestamp: "2026-03-01T08:00:00.000Z",
        updatedAt: "2026-03-01T09:00:00.000Z",
      },
      { conversationId: "s2", path: "/r/s2.jsonl", preview: "别的", updatedAt: "2026-03-01T11:00:00.000Z" },
    ]);
    void t.store.loadSessions();
    await t.answer();
    expect(t.store.sessions().map((s) => s.id)).toEqual(["s1", "s2"]);
    // What a send notes at once: the row's last message and update times.
    const sent = at("2026-03-01T12:00:00.000Z");
    t.store.setSessions(
      t.store
        .sessions()
        .map((s) =>
          s.id === "s1" ? { ...s, lastUserMessageAt: sent, time: { ...s.time, updated: sent + 5_000 } } : s,
        ),
    );
    const noted = t.store.sessions().find((s) => s.id === "s1");
    t.setEngineList([
      {
        conversationId: "s1",
        path: "/r/s1.jsonl",
        timestamp: "2026-03-01T08:00:00.000Z",
        preview: engineTime > "2026-03-01T12" ? "新标题" : "旧标题",
        updatedAt: engineTime,
        ...(engineTime > "2026-03-01T12" ? { lastUserMessageAt: engineTime } : {}),
      },
      { conversationId: "s2", path: "/r/s2.jsonl", preview: "别的", updatedAt: "2026-03-01T11:00:00.000Z" },
    ]);
    void t.store.loadSessions();
    await t.answer();
    expect(t.rows()[0]).toEqual(row);
    // A row the listing leaves as it was stays the same record.
    if (engineTime < "2026-03-01T12") expect(t.store.sessions()[0]).toBe(noted);
    t.dispose();
  });
});
