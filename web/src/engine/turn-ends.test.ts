// However a turn ends, nothing in it still says it is running: an engine stopped or replaced by
// the page ends every turn it ran in one step (each reported to the analytics as ended), and a
// command step a turn began and never ended stops showing as running, live and in the history.
import { createRoot, createSignal } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ToolPart } from "./message-model";
import { type CommandAnswers, installCommandTable } from "./command-table-shell";
import { createEngineClient, type EngineClient, resetEngineClientState } from "./engine-client";
import { createEngineLifecycle, RELEASE_LIMIT_MS } from "./engine-lifecycle";
import { createEngineRecovery } from "./engine-recovery";
import { createExecutionTracker } from "./execution-tracker";
import { convertRolloutHistory } from "./rollout-converter";
import { createSessionStore } from "./session-store";
import { createPromptStore } from "../composer/prompt-store";
import { memoryStorage } from "../composer/test-support";

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

afterEach(() => resetEngineClientState());

/** The stores composed as the page composes them: the lifecycle tells the recovery module when an engine goes. */
function page(answers: CommandAnswers = {}) {
  const fake = installCommandTable({
    morvanta_health: () => ({ healthy: true, version: "0.8.12" }),
    morvanta_list_approvals: () => [],
    morvanta_list_sessions: () => [
      { conversationId: "s1", path: "/r/s1.jsonl" },
      { conversationId: "s2", path: "/r/s2.jsonl" },
    ],
    morvanta_load_rollout_history: () => [],
    morvanta_stop: () => null,
    morvanta_start: () => null,
    ...answers,
  });
  return createRoot((dispose) => {
    const [client, setClient] = createSignal<EngineClient | null>(null);
    const [selected, setSelected] = createSignal<string | null>(null);
    const reports: Array<[string, unknown]> = [];
    const tracker = createExecutionTracker(Date.now, (name, properties) => void reports.push([name, properties]));
    const turnEnds: string[] = [];
    const recovery = createEngineRecovery({ client, selectedSessionId: selected, setSelectedSessionId: setSelected });
    const store = createSessionStore({
      client,
      selectedSessionId: selected,
      setSelectedSessionId: setSelected,
      setError: () => {},
      tracker,
      recovery,
    });
    store.setOnSessionIdle((id) => turnEnds.push(id ?? "*"));
    recovery.onEngineGone(() => store.endTurnsOfGoneEngine());
    const lifecycle = createEngineLifecycle({
      prepare: async () => null,
      cancelPreparation: () => {},
      setClient,
      setError: () => {},
      setOperationBusy: () => {},
      sessionStore: store,
      setSelectedSessionId: setSelected,
      engineStopped: () => recovery.engineGone(),
    });
    setClient(createEngineClient());
    const turn = (msg: object, turnId: string, conversationId: string) =>
      fake.emit("morvanta-event", { conversationId, turnId, msg });
    return { fake, store, lifecycle, recovery, client, selected, reports, turnEnds, turn, dispose };
  });
}

const steps = (messages: { parts: { type: string }[] }[]) =>
  messages.flatMap((m) => m.parts.filter((p): p is ToolPart => p.type === "tool").map((p) => p.state.status));

describe("an engine the page stops or replaces", () => {
  it.each(["restart", "stop"] as const)("by a %s ends every turn it ran, each reported as ended", async (how) => {
    const t = page();
    await t.store.loadSessions();
    await t.store.selectSession("s1");
    t.turn({ type: "task_started" }, "t1", "s1");
    t.turn({ type: "task_started" }, "t2", "s2");
    await settle();
    expect(t.store.sessionStatusById()).toMatchObject({ s1: "running", s2: "running" });

    await t.lifecycle[how]();
    expect(t.reports.filter(([name]) => name === "execution_finished").map(([, p]) => p)).toEqual([
      expect.objectContaining({ task_id: "s1", execution_status: "failed" }),
      expect.objectContaining({ task_id: "s2", execution_status: "failed" }),
    ]);
    // Every reply the page expected of the old engine is given up, once.
    expect(t.turnEnds).toEqual(["*"]);
    expect(Object.values(t.store.sessionStatusById()).filter((s) => s === "running")).toEqual([]);
    t.dispose();
  });
});

describe("a stop the engine does not confirm at once", () => {
  it.each([
    ["the engine then goes", (t: ReturnType<typeof page>) => void t.lifecycle.stop()],
    ["the engine confirms it later", (t: ReturnType<typeof page>) => t.turn({ type: "turn_aborted" }, "t1", "s1")],
    ["the engine ends every turn later", (t: ReturnType<typeof page>) => void t.store.endTurnsOfGoneEngine()],
  ])("reports the stopped turn's end once when %s", async (_name, then) => {
    const t = page({ morvanta_interrupt: () => null });
    const prompt = createRoot(() =>
      createPromptStore({
        client: t.client,
        selectedSessionId: t.selected,
        setSelectedSessionId: () => {},
        sessionStore: t.store,
        setError: () => {},
        forceUpdate: { ensureAllowedToSend: () => true },
        recovery: t.recovery,
        storage: memoryStorage(),
      }),
    );
    await t.store.loadSessions();
    await t.store.selectSession("s1");
    t.turn({ type: "task_started" }, "t1", "s1");
    await settle();
    void prompt.abortSession();
    await settle();
    then(t);
    await settle();
    expect(t.reports.filter(([name]) => name === "execution_finished").map(([, p]) => p)).toEqual([
      expect.objectContaining({ task_id: "s1", turn_id: "t1", execution_status: "cancelled" }),
    ]);
    t.dispose();
  });
});

describe("a stop of a wedged engine", () => {
  afterEach(() => vi.useRealTimers());

  it("does not wait for ever on what the page runs on it: the engine is stopped and started again", async () => {
    vi.useFakeTimers();
    const fake = installCommandTable({
      morvanta_stop: () => null,
      morvanta_start: () => null,
      morvanta_list_sessions: () => [],
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const clients: unknown[] = [];
    const lifecycle = createEngineLifecycle({
      prepare: async () => null,
      cancelPreparation: () => {},
      setClient: (client) => clients.push(client),
      setError: () => {},
      setOperationBusy: () => {},
      sessionStore: { loadSessions: async () => {}, clearConversationState: () => {} },
      // Ending the expert tasks waits on a call that only the engine's stop ends.
      releaseEngine: () => new Promise<void>(() => {}),
    });
    const restarted = lifecycle.restart();
    await vi.advanceTimersByTimeAsync(RELEASE_LIMIT_MS - 1);
    expect(fake.calls("morvanta_stop")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await restarted;
    expect(fake.calls("morvanta_stop")).toHaveLength(1);
    expect(fake.calls("morvanta_start")).toHaveLength(1);
    expect(clients.at(-1)).not.toBeNull();
  });
});

describe("a disconnection", () => {
  it.each([
    ["names the engine that went: only its requests end", { generation: 3 }, ["5:1"]],
    ["names no engine: every waiting request ends", {}, []],
  ])("%s", async (_name, payload, left) => {
    const exec = (generation: number) => ({
      generation,
      id: 1,
      method: "execCommandApproval",
      params: { conversationId: "s1", command: ["ls"] },
    });
    const t = page({ morvanta_list_approvals: () => [exec(3), exec(5)] });
    await t.store.loadSessions();
    await t.store.selectSession("s1");
    expect(t.store.pendingPermissions().map((r) => r.id)).toEqual(["3:1", "5:1"]);
    t.fake.emit("morvanta-disconnected", payload);
    await settle();
    expect(t.store.pendingPermissions().map((r) => r.id)).toEqual(left);
    t.dispose();
  });
});

describe("a passing reconnect notice", () => {
  it("goes when the engine went away, leaving only the notice that ended the turn", async () => {
    const t = page();
    await t.store.loadSessions();
    await t.store.selectSession("s1");
    t.turn({ type: "task_started" }, "t1", "s1");
    t.turn({ type: "agent_message_content_delta", item_id: "m1", delta: "先看看" }, "t1", "s1");
    t.turn({ type: "stream_error", message: "Reconnecting... 1/5" }, "t1", "s1");
    await settle();
    const shown = () => t.store.messages().flatMap((m) => m.parts.map((p) => [p.type, "text" in p ? p.text : ""]));
    expect(shown()).toContainEqual(["transient-error", "正在重新连接... 1/5"]);
    t.fake.emit("morvanta-disconnected", { generation: 1 });
    await settle();
    expect(shown()).toEqual([
      ["text", "先看看"],
      ["error", "本地服务连接已断开，发送下一条消息时将自动重启"],
    ]);
    t.dispose();
  });
});

describe("a command step that began and never ended", () => {
  it.each([
    ["a turn's error", (t: ReturnType<typeof page>) => t.turn({ type: "stream_error" }, "t1", "s1")],
    ["a stop", (t: ReturnType<typeof page>) => t.turn({ type: "turn_aborted" }, "t1", "s1")],
    ["the turn's end", (t: ReturnType<typeof page>) => t.turn({ type: "task_complete" }, "t1", "s1")],
    ["the engine's death", (t: ReturnType<typeof page>) => t.fake.emit("morvanta-disconnected", { generation: 1 })],
    ["the engine's restart", (t: ReturnType<typeof page>) => void t.store.endTurnsOfGoneEngine()],
  ])("stops showing as running at %s", async (_name, end) => {
    const t = page();
    await t.store.loadSessions();
    await t.store.selectSession("s1");
    t.turn({ type: "task_started" }, "t1", "s1");
    t.turn({ type: "exec_command_begin", call_id: "c1", command: ["ls"] }, "t1", "s1");
    await settle();
    expect(steps(t.store.messages())).toEqual(["running"]);
    end(t);
    await settle();
    expect(steps(t.store.messages())).toEqual(["error"]);
    t.dispose();
  });

  const begun = (call: string) => ({ type: "exec_command_begin", call_id: call, command: ["ls"] });
  it.each([
    ["a turn that ended", [{ type: "task_started" }, begun("c1"), { type: "task_complete" }], false, ["error"]],
    ["a turn cut off", [{ type: "task_started" }, begun("c1")], false, ["error"]],
    ["a stopped turn", [{ type: "task_started" }, begun("c1"), { type: "turn_aborted" }], false, ["error"]],
    ["a turn still running", [{ type: "task_started" }, begun("c1")], true, ["running"]],
    [
      "an earlier turn, while a later one runs",
      [
        { type: "task_started" },
        { type: "user_message", message: "一" },
        begun("c1"),
        { type: "task_started" },
        { type: "user_message", message: "二" },
        begun("c2"),
      ],
      true,
      ["error", "running"],
    ],
  ])("in the history of %s shows as running only while its turn runs", (_name, records, turnRunning, want) => {
    const { messages } = convertRolloutHistory(records, "s1", { turnRunning });
    expect(steps(messages)).toEqual(want);
  });
});
