// A send and a turn change their task's row at once; the engine's whole listing is asked for only
// where it knows more than the page (a task it has not listed yet, once its turn ended), or when
// the last listing is a minute old, and the turn ends of a moment share it.
import { createRoot, createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPromptStore } from "../composer/prompt-store";
import { installCommandTable } from "../engine/command-table-shell";
import { createEngineClient, type EngineClient, resetEngineClientState } from "../engine/engine-client";
import { createEngineRecovery } from "../engine/engine-recovery";
import { buildSidebarSessions } from "../engine/session-context";
import { createSessionStore } from "../engine/session-store";
import { createTaskListRefresh, TASK_LIST_RECONCILE_AFTER_MS, TASK_LIST_SETTLE_MS } from "./task-list-refresh";

beforeEach(() => vi.useFakeTimers({ now: Date.parse("2026-03-01T12:00:00.000Z") }));
afterEach(() => {
  vi.useRealTimers();
  resetEngineClientState();
});

const pass = (ms: number) => vi.advanceTimersByTimeAsync(ms);

describe("when a turn's end has the task list read again", () => {
  function refreshWith(listed: (id: string) => boolean) {
    const load = vi.fn(async () => {});
    const refresh = createTaskListRefresh({ load, isListed: listed });
    return { load, refresh };
  }

  it.each([
    ["a task the engine has not listed yet, at once", false, 0, 1],
    ["a listed task, within a minute of the last listing", true, TASK_LIST_RECONCILE_AFTER_MS - 5_000, 0],
    ["a listed task, a minute after the last listing", true, TASK_LIST_RECONCILE_AFTER_MS, 1],
  ])("of %s", async (_name, listed, after, listings) => {
    const t = refreshWith(() => listed);
    await pass(after);
    t.refresh.turnEnded("s1");
    expect(t.load).not.toHaveBeenCalled();
    await pass(TASK_LIST_SETTLE_MS);
    expect(t.load).toHaveBeenCalledTimes(listings);
    t.refresh.dispose();
  });

  it("a task's next turn end while the listing asked for it is under way asks for none; after it lands, for one", async () => {
    const landings: Array<() => void> = [];
    const load = vi.fn(() => new Promise<void>((resolve) => landings.push(resolve)));
    const refresh = createTaskListRefresh({ load, isListed: () => false });
    refresh.turnEnded("n1");
    await pass(TASK_LIST_SETTLE_MS);
    expect(load).toHaveBeenCalledTimes(1);
    refresh.turnEnded("n1");
    await pass(TASK_LIST_SETTLE_MS);
    expect(load).toHaveBeenCalledTimes(1);
    // Another unlisted task was not asked for yet.
    refresh.turnEnded("n2");
    await pass(TASK_LIST_SETTLE_MS);
    expect(load).toHaveBeenCalledTimes(2);
    // The engine had not recorded n1 by the time it listed: its next turn end asks again.
    landings.shift()?.();
    await pass(0);
    refresh.turnEnded("n1");
    await pass(TASK_LIST_SETTLE_MS);
    expect(load).toHaveBeenCalledTimes(3);
    refresh.dispose();
  });

  it("the turn ends of a moment share one listing; an engine gone, and a disposed refresh, ask for none", async () => {
    const t = refreshWith(() => false);
    t.refresh.turnEnded("a");
    await pass(TASK_LIST_SETTLE_MS / 2);
    t.refresh.turnEnded("b");
    t.refresh.turnEnded("c");
    await pass(TASK_LIST_SETTLE_MS);
    expect(t.load).toHaveBeenCalledTimes(1);
    // The engine went away: the next engine's start lists the tasks.
    t.refresh.turnEnded();
    await pass(TASK_LIST_SETTLE_MS);
    expect(t.load).toHaveBeenCalledTimes(1);
    t.refresh.turnEnded("d");
    t.refresh.dispose();
    await pass(TASK_LIST_SETTLE_MS);
    expect(t.load).toHaveBeenCalledTimes(1);
  });
});

/** The page's stores over an engine whose listing holds what it has recorded. */
function page() {
  const recorded = [
    { conversationId: "s1", path: "/r/s1.jsonl", preview: "季度汇总", updatedAt: "2026-03-01T09:00:00.000Z" },
    { conversationId: "s2", path: "/r/s2.jsonl", preview: "预算说明", updatedAt: "2026-03-01T10:00:00.000Z" },
  ];
  const fake = installCommandTable({
    morvanta_list_sessions: () => recorded.map((item) => ({ ...item, timestamp: item.updatedAt })),
    morvanta_list_approvals: () => [],
    morvanta_activate_session: () => ({ directory: "/w" }),
    morvanta_new_session: () => ({ conversationId: "n1", rolloutPath: "/r/n1.jsonl", directory: "/w/n1" }),
    morvanta_send_message: () => null,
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
    const recovery = createEngineRecovery({ client, selectedSessionId: selected, setSelectedSessionId: setSelected });
    const prompt = createPromptStore({
      client,
      selectedSessionId: selected,
      setSelectedSessionId: setSelected,
      sessionStore: store,
      setError: () => {},
      forceUpdate: { ensureAllowedToSend: () => true },
      recovery,
    });
    const refresh = createTaskListRefresh({ load: () => store.loadSessions(), isListed: store.isListed });
    store.setOnSessionIdle((id) => {
      prompt.onSessionIdle(id);
      refresh.turnEnded(id);
    });
    setClient(createEngineClient());
    const send = async (text: string) => {
      prompt.setPrompt(text);
      await prompt.sendPrompt();
    };
    const turn = async (sessionId: string, reply: string) => {
      const emit = (msg: object) => fake.emit("morvanta-event", { conversationId: sessionId, turnId: "t", msg });
      emit({ type: "task_started" });
      await pass(0);
      expect(rows().find((row) => row.id === sessionId)?.status).toBe("running");
      emit({ type: "agent_message", message: reply });
      emit({ type: "task_complete", last_agent_message: reply });
      await pass(0);
    };
    let previous = new Map();
    const rows = () => {
      const built = buildSidebarSessions({ store }, previous);
      previous = new Map(built.map((row) => [row.id, row]));
      return built;
    };
    const order = () => rows().map((row) => `${row.id} ${row.title} ${row.status}`);
    const listings = () => fake.calls("morvanta_list_sessions").length;
    return { store, recorded, send, turn, order, rows, listings, setSelected, refresh, dispose };
  });
}

describe("a send and its turn", () => {
  it("change the task's own row at once, and list the engine's tasks again only for a task it had not listed", async () => {
    const t = page();
    await t.store.loadSessions();
    expect(t.order()).toEqual(["s2 预算说明 idle", "s1 季度汇总 idle"]);
    expect(t.listings()).toBe(1);

    // A message in the older task: its row goes first at once, and nothing is listed for it.
    t.setSelected("s1");
    await t.send("再补充一下");
    expect(t.order()).toEqual(["s1 季度汇总 idle", "s2 预算说明 idle"]);
    await t.turn("s1", "好的");
    await pass(TASK_LIST_SETTLE_MS);
    expect(t.order()).toEqual(["s1 季度汇总 idle", "s2 预算说明 idle"]);
    expect(t.listings()).toBe(1);

    // A new task's first message: its row shows at once, first, before the engine lists it.
    t.setSelected(null);
    await t.send("写一份周报");
    expect(t.order()).toEqual(["n1 新任务 idle", "s1 季度汇总 idle", "s2 预算说明 idle"]);
    expect(t.listings()).toBe(1);
    // A listing that does not know the task yet keeps its row where it is.
    await t.store.loadSessions();
    expect(t.order()).toEqual(["n1 新任务 idle", "s1 季度汇总 idle", "s2 预算说明 idle"]);
    expect(t.store.isListed("n1")).toBe(false);

    // Its turn ends once the engine recorded it: one listing, and the row takes the engine's title.
    t.recorded.unshift({
      conversationId: "n1",
      path: "/r/n1.jsonl",
      preview: "写一份周报",
      updatedAt: "2026-03-01T11:59:00.000Z",
    });
    await t.turn("n1", "周报如下");
    expect(t.listings()).toBe(2);
    await pass(TASK_LIST_SETTLE_MS);
    expect(t.listings()).toBe(3);
    expect(t.order()).toEqual(["n1 写一份周报 idle", "s1 季度汇总 idle", "s2 预算说明 idle"]);
    expect(t.store.isListed("n1")).toBe(true);
    t.refresh.dispose();
    t.dispose();
  });
});
