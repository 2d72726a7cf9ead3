import { cleanup, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { createRoot, createSignal } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { type CommandAnswers, installCommandTable } from "../engine/command-table-shell";
import { createEngineClient, resetEngineClientState, subscribeEvents } from "../engine/engine-client";
import type { UiEvent } from "../engine/message-model";
import type { TaskInput } from "./expert-instructions";
import { ExpertStopNotice } from "./ExpertNotices";
import { createExpertStore, type ExpertStore, ExpertStoreProvider, RUNTIME_SWITCHING } from "./expert-store";
import { testCatalog } from "./test-catalogue";
import { makePromptHarness } from "../composer/test-support";
import { OFFER_OPEN_MS, PROTOCOL_ERROR } from "./turn-machine";

const notifications = vi.hoisted(() => ({ notifyDesktop: vi.fn() }));
vi.mock("../notifications/notification-gate", () => notifications);

const input = (text: string): TaskInput => ({
  parts: [{ type: "text", text }],
  layout: { version: 1, nodes: [{ type: "text", text }] },
});

interface Deferred {
  promise: Promise<unknown>;
  resolve: (value?: unknown) => void;
  reject: (error: unknown) => void;
}
function deferred(): Deferred {
  let resolve!: (value?: unknown) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<unknown>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A store on the real facade over a fake shell; `log` lists the native commands in call order. */
function setup(answers: CommandAnswers = {}) {
  const log: string[] = [];
  const table: CommandAnswers = {
    morvanta_configure_expert_session: () => null,
    morvanta_send_message: () => null,
    morvanta_expert_history: () => null,
    morvanta_expert_recovery: () => null,
    morvanta_expert_definition: () => null,
    morvanta_record_expert_offer: () => null,
    morvanta_decide_expert_question: (args) => ({ accepted: args.accepted, requestedAccepted: args.accepted }),
    morvanta_stop_and_wait: () => null,
    send_desktop_notification: () => null,
    ...answers,
  };
  const logged: CommandAnswers = {};
  for (const [name, answer] of Object.entries(table)) {
    logged[name] = (args) => {
      log.push(name === "morvanta_configure_expert_session" ? `${name}(${String(args.account)})` : name);
      return answer(args);
    };
  }
  const shell = installCommandTable(logged);
  // The account comes from the user record, which is read again after every turn.
  const [user, setUser] = createSignal<{ mobile_phone: string | null; credits: number }>({
    mobile_phone: "13800000001",
    credits: 100,
  });
  const account = () => user().mobile_phone;
  const setAccount = (next: string | null) => setUser({ mobile_phone: next, credits: 100 });
  const setCredits = (credits: number) => setUser({ ...user(), credits });
  const [client, setClient] = createSignal(createEngineClient());
  const errors: unknown[] = [];
  // The main view's error area as the page shell keeps it.
  let shownError: string | null = null;
  const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
  let fallbacks = 0;
  let store!: ExpertStore;
  const dispose = createRoot((disposeRoot) => {
    store = createExpertStore({
      catalogue: () => testCatalog(),
      selectedSessionId: () => null,
      requestRefresh: () => {},
      account,
      accessToken: () => "token",
      expertFeatureConfirmed: () => true,
      markExpertFeatureConfirmed: () => {},
      client,
      newestAssistantExpert: () => null,
      onError: (error) => {
        errors.push(error);
        shownError = messageOf(error);
      },
      onRecovered: (error) => {
        if (shownError === messageOf(error)) shownError = null;
      },
      onFallback: () => fallbacks++,
      confirmFeature: async () => ({ confirmed: true }),
    });
    return disposeRoot;
  });
  const records: UiEvent[] = [];
  const controller = new AbortController();
  const stream = subscribeEvents(controller.signal, (flush) => flush());
  void (async () => {
    for await (const record of stream) records.push(record);
  })();
  const whenReady = () => vi.waitFor(() => expect(() => store.assertCanSubmit()).not.toThrow());
  /** Emits an engine event of the session's latest expert configuration. */
  const emit = (sessionId: string, msg: object, continuation = false) => {
    const configure = shell.calls("morvanta_configure_expert_session").at(-1) as Record<string, unknown>;
    shell.emit("morvanta-event", {
      conversationId: sessionId,
      turnId: "t1",
      msg,
      expertContext: {
        configurationId: configure.configurationId,
        logicalTurnId: configure.logicalTurnId,
        continuation,
        expert: null,
      },
    });
  };
  const cleanup = () => {
    controller.abort();
    dispose();
  };
  return {
    store,
    shell,
    log,
    records,
    errors,
    shownError: () => shownError,
    fallbacks: () => fallbacks,
    /** The engine stops (sign-out or restart): what ran on it is let go first, then the engine goes. */
    stopEngine: async () => {
      await store.releaseEngine();
      store.engineStopped();
      setClient(null as never);
    },
    setAccount,
    setCredits,
    /** The engine starts again: a new client for the same account. */
    restartEngine: () => setClient(createEngineClient()),
    whenReady,
    emit,
    cleanup,
  };
}

let cleanups: (() => void)[] = [];
afterEach(() => {
  cleanup();
  notifications.notifyDesktop.mockClear();
  for (const cleanup of cleanups) cleanup();
  cleanups = [];
  resetEngineClientState();
  localStorage.clear();
});
function started(answers?: CommandAnswers) {
  const h = setup(answers);
  cleanups.push(h.cleanup);
  return h;
}

const phase = (store: ExpertStore, sessionId: string) => store.turns()[sessionId]?.phase;
const idleRecords = (records: UiEvent[]) => records.filter((r) => r.type === "session.idle");

describe("expert runtime ownership across accounts", () => {
  it("stops the old account's task before the new account's runtime runs anything", async () => {
    const stop = deferred();
    const h = started({ morvanta_stop_and_wait: () => stop.promise });
    await h.whenReady();
    await h.store.submit("s1", input("做 PPT"), false);
    h.emit("s1", { type: "exec_command_begin", call_id: "c" });
    expect(phase(h.store, "s1")).toBe("executing");

    h.setAccount("13900000002");
    await vi.waitFor(() => expect(h.log).toContain("morvanta_stop_and_wait"));
    await expect(h.store.submit("s2", input("周报"), false)).rejects.toThrow(RUNTIME_SWITCHING);
    stop.resolve(null);
    await h.whenReady();
    await h.store.submit("s2", input("周报"), false);
    const switched = h.log.filter((entry) => entry.startsWith("morvanta_configure") || entry.includes("stop"));
    expect(switched).toEqual([
      "morvanta_configure_expert_session(13800000001)",
      "morvanta_stop_and_wait",
      "morvanta_configure_expert_session(13900000002)",
    ]);
  });

  it("keeps the running task when the user record is read again for the same account", async () => {
    const h = started();
    await h.whenReady();
    await h.store.submit("s1", input("做 PPT"), false);
    h.emit("s1", { type: "exec_command_begin", call_id: "c" });
    h.setCredits(40);
    await Promise.resolve();
    expect(phase(h.store, "s1")).toBe("executing");
    expect(h.log).not.toContain("morvanta_stop_and_wait");
    expect(h.log.filter((entry) => entry.startsWith("morvanta_configure"))).toHaveLength(1);
  });

  it("keeps the expert chosen in the composer when the engine starts again, but not for another account", async () => {
    const h = started();
    await h.whenReady();
    await vi.waitFor(() => expect(h.store.experts.experts().length).toBeGreaterThan(0));
    const chosen = h.store.experts.experts()[0];
    h.store.select(null, chosen ?? null);
    h.restartEngine();
    await h.whenReady();
    expect(h.store.selected(null)?.id).toBe(chosen?.id);
    h.setAccount("13900000002");
    await h.whenReady();
    expect(h.store.selected(null)).toBeNull();
  });

  it("carries a task's chosen expert to the conversation started again for it", async () => {
    const h = started();
    await h.whenReady();
    await vi.waitFor(() => expect(h.store.experts.experts().length).toBeGreaterThan(0));
    const chosen = h.store.experts.experts()[0];
    h.store.select("s-old", chosen ?? null);
    h.store.carryChoice("s-old", "s-again");
    expect(h.store.selected("s-again")?.id).toBe(chosen?.id);
    h.store.carryChoice("s-none", "s-other");
    expect(h.store.selected("s-other")).toBeNull();
  });

  it("shows the ownership notice when the stop fails and recovers when the retry stops the task", async () => {
    let stopFails = true;
    const h = started({
      morvanta_stop_and_wait: () => {
        if (stopFails) throw new Error("task still running");
        return null;
      },
    });
    await h.whenReady();
    await h.store.submit("s1", input("做 PPT"), false);
    h.setAccount("13900000002");
    render(() => (
      <ExpertStoreProvider store={h.store}>
        <ExpertStopNotice />
      </ExpertStoreProvider>
    ));
    const notice = await screen.findByRole("region", { name: "专家运行时恢复" });
    expect(notice.textContent).toContain("专家运行时切换未完成，已暂停发送新任务。");
    expect(notice.textContent).toContain("重试会先确认旧任务已停止，再连接当前账号的运行时；不会重跑旧任务。");
    await expect(h.store.submit("s2", input("周报"), false)).rejects.toThrow(RUNTIME_SWITCHING);

    stopFails = false;
    await userEvent.click(screen.getByRole("button", { name: "重试停止并恢复" }));
    await vi.waitFor(() => expect(screen.queryByRole("region", { name: "专家运行时恢复" })).toBeNull());
    await h.whenReady();
    await h.store.submit("s2", input("周报"), false);
    expect(h.log.filter((entry) => entry.startsWith("morvanta_configure")).at(-1)).toBe(
      "morvanta_configure_expert_session(13900000002)",
    );
    expect(h.log.filter((entry) => entry === "morvanta_stop_and_wait")).toHaveLength(2);
    expect(h.shownError()).toBeNull();
  });

  it("a sign-out stops the running task while the engine still runs, and the next sign-in sends at once", async () => {
    let engineRunning = true;
    const h = started({
      morvanta_stop_and_wait: () => {
        if (!engineRunning) throw new Error("Morvanta not started");
        return null;
      },
    });
    await h.whenReady();
    await h.store.submit("s1", input("整理文件"), false);
    h.emit("s1", { type: "task_started" });

    h.setAccount(null);
    await h.store.releaseEngine();
    expect(h.log).toContain("morvanta_stop_and_wait");
    engineRunning = false;
    h.store.engineStopped();
    h.setAccount("13900000002");
    h.restartEngine();
    engineRunning = true;
    await h.whenReady();
    await expect(h.store.submit("s2", input("周报"), false)).resolves.toEqual({ continuation: false });
    expect(h.store.ownershipBlocked()).toBe(false);
    expect(h.shownError()).toBeNull();
  });

  it("a task of an engine found wedged ends with it: letting that engine go asks it to stop nothing, so no stop is recorded that the person never asked", async () => {
    const h = started();
    await h.whenReady();
    await h.store.submit("s1", input("整理文件"), false);
    h.emit("s1", { type: "task_started" });

    h.store.engineEnded();
    await h.stopEngine();
    expect(h.log).not.toContain("morvanta_stop_and_wait");
    expect(h.store.turns().s1?.phase).not.toBe("executing");
    h.restartEngine();
    await h.whenReady();
    await expect(h.store.submit("s1", input("再来一次"), false)).resolves.toEqual({ continuation: false });
    expect(h.store.ownershipBlocked()).toBe(false);
  });

  it("a stop the stopping engine cannot confirm blocks nothing once the engine is gone, and never names a plain task an expert task", async () => {
    const h = started({
      morvanta_stop_and_wait: () => {
        throw new Error("Morvanta connection closed");
      },
    });
    await h.whenReady();
    await h.store.submit("s1", input("整理文件"), false);
    h.emit("s1", { type: "task_started" });

    h.setAccount(null);
    await h.stopEngine();
    h.setAccount("13800000001");
    h.restartEngine();
    await h.whenReady();
    expect(h.store.ownershipBlocked()).toBe(false);
    await expect(h.store.submit("s1", input("再来一次"), false)).resolves.toEqual({ continuation: false });
    expect(h.errors.map((error) => (error as Error).message)).not.toContainEqual(expect.stringContaining("专家任务"));
    expect(h.shownError()).toBeNull();
  });
});

describe("turn ends of expert tasks", () => {
  const valid = '<expert_call name="ppt-designer"><reason>适合</reason></expert_call>';
  it.each([
    ["markup that does not parse", '<expert_call name="ppt-designer" x="1"><reason>r</reason></expert_call>', null],
    [
      "an offer the policy refuses",
      valid,
      { policy: { rejectedExpertIds: ["ppt-designer"], consecutiveRejections: 1, stopped: false } },
    ],
    ["markup in a continuation", valid, null, true],
  ])("%s fails the task and still ends the session's turn", async (_case, reply, history, continuation = false) => {
    const h = started({ morvanta_expert_history: () => history });
    await h.whenReady();
    await h.store.submit("s1", input("做 PPT"), false);
    h.emit("s1", { type: "task_started" }, continuation);
    h.emit("s1", { type: "agent_message", message: reply }, continuation);
    h.emit("s1", { type: "task_complete" }, continuation);
    await vi.waitFor(() => expect(idleRecords(h.records)).toHaveLength(1));
    expect(phase(h.store, "s1")).toBe("failed");
    expect(h.errors).toEqual([new Error(PROTOCOL_ERROR)]);
    expect(h.log).not.toContain("morvanta_record_expert_offer");
  });

  it("holds the turn end while a valid offer waits, notifies once, and appending input continues one task", async () => {
    const h = started();
    await h.whenReady();
    await h.store.submit("s1", input("做 PPT"), false);
    h.emit("s1", { type: "task_started" });
    h.emit("s1", { type: "item_completed", item: { type: "agent_message", text: valid } });
    h.emit("s1", { type: "task_complete" });
    await vi.waitFor(() => expect(phase(h.store, "s1")).toBe("waiting"));
    h.emit("s1", { type: "task_complete" });
    await Promise.resolve();
    expect(idleRecords(h.records)).toEqual([]);
    expect(h.store.pendingOffers()).toEqual({ s1: { requestId: expect.any(String), since: expect.any(Number) } });
    expect(notifications.notifyDesktop.mock.calls).toEqual([
      ["前往应用", "Velquor 推荐由「PPT设计师」接手，请前往应用内确认", "s1"],
    ]);

    await expect(h.store.submit("s1", input("再加一页"), false)).resolves.toEqual({ continuation: true });
    await vi.waitFor(() => expect(phase(h.store, "s1")).toBe("executing"));
    expect(h.shell.calls("morvanta_decide_expert_question")[0]).toMatchObject({ accepted: false });
    const sends = h.shell.calls("morvanta_send_message") as { parts: { text?: string }[] }[];
    expect(sends).toHaveLength(2);
    expect(sends[1]?.parts.map((p) => p.text)).toEqual([
      expect.stringContaining('"decision":"declined","active_expert":null'),
      "做 PPT",
      "再加一页",
    ]);
  });

  it("never shows offer markup while it streams in", async () => {
    const h = started();
    await h.whenReady();
    await h.store.submit("s1", input("做 PPT"), false);
    h.emit("s1", { type: "task_started" });
    for (const character of `\n${valid}`) h.emit("s1", { type: "agent_message_delta", delta: character });
    h.emit("s1", { type: "agent_message", message: `\n${valid}` });
    h.emit("s1", { type: "task_complete" });
    await vi.waitFor(() => expect(phase(h.store, "s1")).toBe("waiting"));
    const shown = h.records.flatMap((r) =>
      r.type === "message.part.updated" && "text" in r.properties.part ? [String(r.properties.part.text)] : [],
    );
    expect(shown.filter((t) => t.includes("<") || t.includes("expert_call"))).toEqual([]);
  });
});

describe("stopping an expert task from the composer", () => {
  const valid = '<expert_call name="ppt-designer"><reason>适合</reason></expert_call>';
  it("stops the task through the store while its offer waits, and the offer's time running out restarts nothing", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const h = started();
      await h.whenReady();
      await h.store.submit("s1", input("做 PPT"), false);
      h.emit("s1", { type: "task_started" });
      h.emit("s1", { type: "agent_message", message: valid });
      h.emit("s1", { type: "task_complete" });
      await vi.waitFor(() => expect(phase(h.store, "s1")).toBe("waiting"));
      const prompt = makePromptHarness({ experts: h.store }, "s1");
      await prompt.store.abortSession();
      expect(h.log).toContain("morvanta_stop_and_wait");
      expect(prompt.client.session.abort).not.toHaveBeenCalled();
      expect(phase(h.store, "s1")).toBe("cancelled");
      await vi.advanceTimersByTimeAsync(OFFER_OPEN_MS + 5_000);
      expect(h.log).not.toContain("morvanta_decide_expert_question");
      expect(h.shell.calls("morvanta_send_message")).toHaveLength(1);
      expect(phase(h.store, "s1")).toBe("cancelled");
      prompt.dispose();
    } finally {
      vi.useRealTimers();
    }
  });
});
