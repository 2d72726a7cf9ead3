import { createEffect, createMemo, createRoot, createSignal } from "solid-js";
import { watchedMessages } from "../conversation/rows";
import { afterEach, describe, expect, it, vi } from "vitest";
import { type CommandAnswers, installCommandTable } from "./command-table-shell";
import { createEngineClient, type EngineClient, resetEngineClientState } from "./engine-client";
import { createEngineLifecycle } from "./engine-lifecycle";
import { createEngineRecovery } from "./engine-recovery";
import { createExecutionTracker } from "./execution-tracker";
import { createSessionStore, HISTORY_TIMEOUT_MS, STALL_LIMIT_MS, TEXTS } from "./session-store";

type Answers = CommandAnswers;

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

const shell = installCommandTable;

const healthy = { morvanta_health: () => ({ healthy: true, version: "0.8.12" }), morvanta_list_approvals: () => [] };

/** A store over the real client, with its selection, error slot and turn-end callback recorded. */
function storeWith(answers: Answers) {
  const fake = shell({ ...healthy, ...answers });
  return createRoot((dispose) => {
    const [client, setClient] = createSignal<EngineClient | null>(null);
    const [selected, setSelected] = createSignal<string | null>(null);
    const errors: Array<string | null> = [];
    // A turn end of every session at once is noted as "*".
    const turnEnds: string[] = [];
    const reports: string[] = [];
    const tracker = createExecutionTracker(Date.now, (name) => void reports.push(name));
    const recovery = createEngineRecovery({ client, selectedSessionId: selected, setSelectedSessionId: setSelected });
    const store = createSessionStore({
      client,
      selectedSessionId: selected,
      setSelectedSessionId: setSelected,
      setError: (e) => void errors.push(e),
      tracker,
      recovery,
    });
    store.setOnSessionIdle((id) => turnEnds.push(id ?? "*"));
    setClient(createEngineClient());
    const turn = (msg: object, turnId = "t1", conversationId = "s1") =>
      fake.emit("morvanta-event", { conversationId, turnId, msg });
    return { fake, store, errors, turnEnds, reports, turn, recovery, dispose };
  });
}

afterEach(() => resetEngineClientState());

const sessions = [
  { conversationId: "s1", path: "/r/s1.jsonl" },
  { conversationId: "s2", path: "/r/s2.jsonl" },
];

describe("session store", () => {
  it("opening session A then B before A's history arrives shows only B's messages", async () => {
    const histories: Record<string, (records: unknown) => void> = {};
    const t = storeWith({
      morvanta_list_sessions: () => sessions,
      morvanta_load_rollout_history: ({ path }) => new Promise((resolve) => (histories[path as string] = resolve)),
    });
    await t.store.loadSessions();
    const a = t.store.selectSession("s1");
    await settle();
    const b = t.store.selectSession("s2");
    await settle();
    histories["/r/s2.jsonl"]?.([{ type: "user_message", message: "from B" }]);
    await b;
    histories["/r/s1.jsonl"]?.([{ type: "user_message", message: "from A" }]);
    await a;
    expect(t.store.messages().flatMap((m) => m.parts.map((p) => ("text" in p ? p.text : "")))).toEqual(["from B"]);
    t.dispose();
  });

  it("a session whose kept events arrive while its history is read is read again, at most a few times", async () => {
    const reads: Array<(records: unknown) => void> = [];
    const t = storeWith({
      morvanta_list_sessions: () => sessions,
      morvanta_load_rollout_history: () => new Promise((resolve) => reads.push(resolve)),
    });
    const texts = () => t.store.messages().flatMap((m) => m.parts.map((p) => ("text" in p ? p.text : p.type)));
    await t.store.loadSessions();
    const opening = t.store.selectSession("s1");
    await settle();
    // A streamed piece alone is not kept on disk: no reason to read again.
    t.turn({ type: "task_started" });
    t.turn({ type: "agent_message_content_delta", item_id: "m1", delta: "正在" });
    // The reply's command is kept: the first read, made before it, would hide it.
    t.turn({ type: "exec_command_begin", call_id: "c1", command: ["ls"] });
    await settle();
    reads[0]?.([{ type: "user_message", message: "生成文件" }]);
    await settle();
    expect(reads).toHaveLength(2);
    t.turn({ type: "exec_command_begin", call_id: "c2", command: ["pwd"] });
    await settle();
    reads[1]?.([{ type: "user_message", message: "生成文件" }]);
    await settle();
    expect(reads).toHaveLength(3);
    t.turn({ type: "exec_command_begin", call_id: "c3", command: ["du"] });
    await settle();
    reads[2]?.([
      { type: "user_message", message: "生成文件" },
      { type: "agent_message", message: "已生成报告" },
    ]);
    await opening;
    expect(reads).toHaveLength(3);
    expect(texts()).toEqual(["生成文件", "已生成报告"]);
    t.dispose();
  });

  it("a session opened while nothing arrives is read once", async () => {
    const t = storeWith({ morvanta_list_sessions: () => sessions, morvanta_load_rollout_history: () => [] });
    await t.store.loadSessions();
    await t.store.selectSession("s1");
    expect(t.fake.calls("morvanta_load_rollout_history")).toHaveLength(1);
    t.dispose();
  });

  it("a failed turn ends once: one error part, one failure notice, one turn end, no success", async () => {
    const t = storeWith({
      morvanta_list_sessions: () => sessions,
      morvanta_load_rollout_history: () => [],
      check_permissions: () => ({ notification: true }),
    });
    await t.store.loadSessions();
    await t.store.selectSession("s1");
    await settle();
    t.turn({ type: "task_started" });
    t.turn({ type: "error", message: "[ERR_20204] no", error_code: "ERR_20204" });
    t.turn({ type: "task_complete" });
    await settle();
    const errorParts = t.store.messages().flatMap((m) => m.parts.filter((p) => p.type === "error"));
    expect(errorParts).toHaveLength(1);
    expect(t.turnEnds).toEqual(["s1"]);
    expect(t.reports.filter((name) => name.startsWith("execution_"))).toEqual([
      "execution_started",
      "execution_finished",
      "execution_failed",
    ]);
    expect(t.store.selectedSessionStatus()).toBe("idle");
    t.dispose();
  });

  it("an engine that dies mid-turn ends every running turn with the disconnected text, once", async () => {
    const t = storeWith({
      morvanta_list_sessions: () => sessions,
      morvanta_load_rollout_history: () => [],
      morvanta_list_approvals: () => [
        { generation: 3, id: 12, method: "execCommandApproval", params: { conversationId: "s2", command: ["ls"] } },
      ],
    });
    await t.store.loadSessions();
    await t.store.selectSession("s1");
    await settle();
    t.turn({ type: "task_started" }, "t1", "s1");
    t.turn({ type: "agent_message_content_delta", item_id: "m1", delta: "Starting" }, "t1", "s1");
    t.turn({ type: "task_started" }, "t2", "s2");
    t.turn({ type: "task_started" }, "t3", "s3");
    t.turn({ type: "task_complete" }, "t3", "s3");
    await settle();
    expect(t.store.pendingPermissions()).toHaveLength(1);
    t.fake.emit("morvanta-disconnected", {});
    await settle();
    expect(t.store.sessionStatusById()).toMatchObject({ s1: "idle", s2: "idle", s3: "idle" });
    expect(t.turnEnds).toEqual(["s3", "s1", "s2", "*"]);
    const errors = t.store.messages().flatMap((m) => m.parts.filter((p) => p.type === "error"));
    expect(errors.map((p) => p.text)).toEqual(["本地服务连接已断开，发送下一条消息时将自动重启"]);
    expect(t.errors.at(-1)).toBe("本地服务连接已断开，发送下一条消息时将自动重启");
    expect(t.store.pendingPermissions()).toEqual([]);
    // What the gone engine's client still hears does not start its turns again: the next send
    // starts another engine.
    t.turn({ type: "task_started" }, "t4", "s1");
    await settle();
    expect(t.store.selectedSessionStatus()).toBe("idle");
    t.dispose();
  });

  it("requests a dying engine left unanswered show in their own task as no longer answerable, also after an engine starts again", async () => {
    const approval = {
      generation: 3,
      id: 12,
      method: "execCommandApproval",
      params: { conversationId: "s1", command: ["rm", "-rf", "build"], reason: "清理" },
    };
    const question = {
      generation: 3,
      id: 13,
      method: "requestUserInput",
      params: { conversationId: "s2", questions: [{ question: "选哪种格式？", options: [{ label: "PDF" }] }] },
    };
    let s1History: object[] = [];
    // What the program recorded of s2's turn: the prompt, the question it showed, and the end
    // its engine never wrote.
    const s2History = [
      { type: "task_started" },
      { type: "user_message", message: "做个报告" },
      { type: "approval_request", payload: question },
      { type: "error", message: "Morvanta connection closed", debugSource: "velquor_host" },
    ];
    const t = storeWith({
      morvanta_list_sessions: () => sessions,
      morvanta_load_rollout_history: ({ path }) =>
        path === "/r/s1.jsonl" ? s1History : path === "/r/s2.jsonl" ? s2History : [],
      morvanta_list_approvals: () => [approval, question],
    });
    await t.store.loadSessions();
    await t.store.selectSession("s1");
    await settle();
    t.turn({ type: "task_started" }, "t1", "s1");
    t.turn({ type: "agent_message_content_delta", item_id: "m1", delta: "先看看" }, "t1", "s1");
    await settle();
    t.store.updateDraftUserInputAnswers("3:13", { "选哪种格式？": "PDF" });
    expect(t.store.pendingPermissions().map((r) => r.id)).toEqual(["3:12", "3:13"]);

    t.fake.emit("morvanta-disconnected", {});
    // What the program recorded of s1's turn: the prompt, the request it showed, and the end
    // its engine never wrote.
    s1History = [
      { type: "task_started" },
      { type: "user_message", message: "清理构建目录" },
      { type: "approval_request", payload: approval },
      { type: "error", message: "Morvanta connection closed", debugSource: "velquor_host" },
    ];
    await settle();
    const shape = () =>
      t.store
        .messages()
        .map((m) =>
          m.parts.map((p) =>
            p.type === "approval-summary"
              ? ["approval", p.approval_summary.request.id, p.approval_summary.decision]
              : p.type === "user-input-summary"
                ? ["questions", p.user_input_summary.questions.map((q) => q.question), p.user_input_summary.expired]
                : p.type === "text" || p.type === "error"
                  ? [p.type, p.text]
                  : [p.type],
          ),
        );
    // The shown task: its request stands where it was asked, before the notice ending the turn.
    expect(t.store.pendingPermissions()).toEqual([]);
    expect(t.store.activePermission()).toBeNull();
    expect(shape()).toEqual([
      [
        ["text", "先看看"],
        ["approval", "3:12", "expired"],
        ["error", "本地服务连接已断开，发送下一条消息时将自动重启"],
      ],
    ]);

    // Another task opened afterwards: its question, without the draft answers nobody sent.
    await t.store.selectSession("s2");
    expect(shape()).toEqual([
      [["text", "做个报告"]],
      [
        ["questions", ["选哪种格式？"], true],
        ["error", "本地服务意外停止，Velquor的回复已中断"],
      ],
    ]);
    const [, asked] = t.store.messages().flatMap((m) => m.parts);
    expect(asked?.type === "user-input-summary" && asked.user_input_summary.answers).toEqual({});

    // Back to the first one, read from disk: the request again, before the turn's end.
    await t.store.selectSession("s1");
    expect(shape()).toEqual([
      [["text", "清理构建目录"]],
      [
        ["approval", "3:12", "expired"],
        ["error", "本地服务意外停止，Velquor的回复已中断"],
      ],
    ]);
    // A listing of the gone engine's leftovers does not make them answerable again.
    await t.store.refreshPendingPermissions();
    expect(t.store.pendingPermissions()).toEqual([]);

    // The next send in the task starts an engine again and its turn follows: the request stays
    // where it was asked, as the record of what was asked and never ran. The new engine's
    // connection starts the page's view of it over, as the lifecycle does.
    resetEngineClientState();
    t.store.clearConversationState();
    await t.store.loadSessions();
    s1History = [
      ...s1History,
      { type: "task_started" },
      { type: "user_message", message: "再试一次" },
      { type: "agent_message", message: "好的" },
      { type: "task_complete" },
    ];
    await t.store.selectSession("s1");
    expect(shape()).toEqual([
      [["text", "清理构建目录"]],
      [
        ["approval", "3:12", "expired"],
        ["error", "本地服务意外停止，Velquor的回复已中断"],
      ],
      [["text", "再试一次"]],
      [["text", "好的"]],
    ]);
    t.dispose();
  });

  it("a request refused for being too long to show shows in its task as refused, and waits for nothing", async () => {
    const t = storeWith({
      morvanta_list_sessions: () => sessions,
      morvanta_load_rollout_history: () => [],
      morvanta_list_approvals: () => [],
    });
    await t.store.loadSessions();
    await t.store.selectSession("s1");
    await settle();
    t.turn({ type: "task_started" }, "t1", "s1");
    t.turn({ type: "agent_message_content_delta", item_id: "m1", delta: "先看看" }, "t1", "s1");
    await settle();
    t.fake.emit("morvanta-approval-refused", {
      generation: 3,
      id: 9,
      method: "execCommandApproval",
      params: { conversationId: "s1", command: ["cat", "[内容过长，已省略前 40000000 字节]\n…"] },
    });
    await settle();
    const summaries = t.store
      .messages()
      .flatMap((m) => m.parts)
      .flatMap((p) =>
        p.type === "approval-summary" ? [[p.approval_summary.request.id, p.approval_summary.decision]] : [],
      );
    expect(summaries).toEqual([["3:9", "denied"]]);
    expect(t.store.pendingPermissions()).toEqual([]);
    expect(t.store.selectedSessionStatus()).toBe("running");
    t.dispose();
  });

  it("a long history is put in whole, and its messages still follow what changes in them", async () => {
    const history = Array.from({ length: 1000 }, (_, i) => [
      { type: "user_message", message: `第${i + 1}批` },
      { type: "agent_message", message: `第${i + 1}批的结果` },
    ]).flat();
    const t = storeWith({
      morvanta_list_sessions: () => sessions,
      morvanta_load_rollout_history: () => history,
    });
    await t.store.loadSessions();
    await t.store.selectSession("s1");
    const messages = t.store.messages();
    expect(messages).toHaveLength(2000);
    expect([messages[0]?.parts[0], messages[1999]?.parts[0]].map((p) => p && "text" in p && p.text)).toEqual([
      "第1批",
      "第1000批的结果",
    ]);
    // A reader of one message through the store, and a reader of the whole list by its changes.
    const [partsOfNext, errorsSeen] = createRoot(() => {
      const counts: number[] = [];
      createEffect(() => counts.push(t.store.messages()[2000]?.parts.length ?? 0));
      const errors = createMemo(() =>
        watchedMessages({ messages: t.store.messages, messagesVersion: t.store.messagesVersion }).flatMap((m) =>
          m.parts.filter((p) => p.type === "error").map((p) => p.text),
        ),
      );
      return [counts, errors] as const;
    });
    // A turn that ends as its engine goes: its notice goes into the turn's reply, part by part.
    t.turn({ type: "task_started" });
    t.fake.emit("morvanta-disconnected", {});
    await settle();
    expect(partsOfNext.at(-1)).toBe(1);
    expect(errorsSeen()).toEqual([TEXTS.disconnected]);
    expect(t.store.messages()).toHaveLength(2001);
    t.dispose();
  });

  it("a session opened in the middle of a reply shows the reply from its beginning", async () => {
    const t = storeWith({ morvanta_list_sessions: () => sessions, morvanta_load_rollout_history: () => [] });
    await t.store.loadSessions();
    await t.store.selectSession("s2");
    await settle();
    t.turn({ type: "task_started" });
    for (const piece of ["Once ", "upon ", "a "])
      t.turn({ type: "agent_message_content_delta", item_id: "i", delta: piece });
    await settle();
    await t.store.selectSession("s1");
    await settle();
    t.turn({ type: "agent_message_content_delta", item_id: "i", delta: "time" });
    await settle();
    expect(t.store.messages().flatMap((m) => m.parts.map((p) => ("text" in p ? p.text : "")))).toEqual([
      "Once upon a time",
    ]);
    t.turn({ type: "agent_message_content_delta", item_id: "i", delta: "." });
    await settle();
    expect(t.store.messages()[0]?.parts[0]).toMatchObject({ text: "Once upon a time." });
    t.dispose();
  });

  it.each([
    ["two busy rounds", () => ({ healthy: false, version: "morvanta-native", reason: "busy" }), TEXTS.busy, 2, false],
    [
      "a lost connection",
      () => ({ healthy: false, version: "morvanta-native", reason: "disconnected" }),
      TEXTS.disconnected,
      1,
      true,
    ],
    [
      "an engine error",
      () => ({ healthy: false, version: "morvanta-native", reason: "error" }),
      TEXTS.healthFailed,
      1,
      false,
    ],
    ["a failed check", () => Promise.reject(new Error("bridge gone")), TEXTS.healthFailed, 1, false],
  ])("an opening on %s still shows the history from disk and says why", async (_name, health, text, rounds, gone) => {
    const t = storeWith({
      morvanta_list_sessions: () => sessions,
      morvanta_health: health,
      morvanta_load_rollout_history: () => [
        { type: "user_message", message: "你好" },
        { type: "agent_message", message: "你好！" },
      ],
    });
    await t.store.loadSessions();
    await t.store.selectSession("s1");
    expect(t.store.messages().map((m) => m.info.role)).toEqual(["user", "assistant"]);
    expect(t.errors.at(-1)).toBe(text);
    expect(t.fake.calls("morvanta_health")).toHaveLength(rounds);
    // Only a gone engine waits for a restart by the next send.
    expect(t.recovery.isUnusable()).toBe(gone);
    t.dispose();
  });

  it("an engine known to be gone is not asked again when another task opens", async () => {
    const t = storeWith({
      morvanta_list_sessions: () => sessions,
      morvanta_load_rollout_history: () => [{ type: "user_message", message: "在吗" }],
    });
    await t.store.loadSessions();
    t.fake.emit("morvanta-disconnected", {});
    await settle();
    expect(t.recovery.isUnusable()).toBe(true);
    await t.store.selectSession("s2");
    expect(t.fake.calls("morvanta_health")).toHaveLength(0);
    expect(t.store.messages()).toHaveLength(1);
    expect(t.errors.at(-1)).toBe(TEXTS.disconnected);
    t.dispose();
  });

  it("keeps a session created in the page across a reload of the list, and the later update time", async () => {
    const t = storeWith({
      morvanta_list_sessions: () => [{ conversationId: "s1", path: "/r", updatedAt: "2020-01-01T00:00:00Z" }],
    });
    t.store.upsertOptimisticSession({
      id: "new",
      directory: null,
      workspacePath: null,
      title: "新任务",
      lastUserMessageAt: 5,
      time: { created: 1, updated: 1 },
    });
    await t.store.loadSessions();
    t.store.setSessions(
      t.store.sessions().map((s) => (s.id === "s1" ? { ...s, time: { ...s.time, updated: 9e12 } } : s)),
    );
    await t.store.loadSessions();
    expect(t.store.sessions().map((s) => [s.id, s.time.updated])).toEqual([
      ["s1", 9e12],
      ["new", 1],
    ]);
    t.dispose();
  });

  it("places an approval's decision before what the engine streams after it, and takes it back when the answer fails", async () => {
    const answers: Array<(failure: Error | null) => void> = [];
    const t = storeWith({
      morvanta_list_sessions: () => sessions,
      morvanta_load_rollout_history: () => [{ type: "agent_message", message: "working" }],
      morvanta_list_approvals: () => [
        { generation: 3, id: 12, method: "execCommandApproval", params: { conversationId: "s1", command: ["ls"] } },
      ],
      morvanta_respond_approval: () =>
        new Promise((resolve, reject) => answers.push((failure) => (failure ? reject(failure) : resolve(null)))),
    });
    await t.store.loadSessions();
    await t.store.selectSession("s1");
    const kinds = () => t.store.messages().flatMap((m) => m.parts.map((p) => p.type));
    const refused = t.store.respondPermission("3:12", "approved");
    await settle();
    expect(kinds()).toEqual(["text", "approval-summary"]);
    answers.shift()?.(new Error("refused"));
    expect(await refused).toMatchObject({ ok: false });
    expect(kinds()).toEqual(["text"]);
    expect(t.errors.at(-1)).toBe("refused");

    const taken = t.store.respondPermission("3:12", "approved");
    await settle();
    // The engine goes on before its answer arrives: the command's step and the reply come after.
    t.turn({ type: "exec_command_begin", call_id: "c1", command: ["ls"] });
    t.turn({ type: "agent_message_content_delta", item_id: "m1", delta: "listed" });
    await settle();
    answers.shift()?.(null);
    expect(await taken).toEqual({ ok: true });
    const order = kinds();
    expect(order.indexOf("approval-summary")).toBe(1);
    expect(order.slice(2)).toEqual(["tool", "text"]);
    expect(t.fake.calls("morvanta_respond_approval").at(-1)).toEqual({
      generation: 3,
      requestId: 12,
      decision: "approved",
    });
    t.dispose();
  });

  // Back at a task whose second turn waits for an approval (through the pending notice): its
  // history ends with the user's prompt. The decision goes below that prompt, as the history
  // shows it after a restart, not into the first turn's answer.
  it("places a decision taken in a reloaded waiting turn below its prompt, as the replay does", async () => {
    const request = {
      generation: 3,
      id: 12,
      method: "execCommandApproval",
      params: { conversationId: "s1", command: ["ls"] },
    };
    const waiting = [
      { type: "user_message", message: "first" },
      { type: "agent_message", message: "done" },
      { type: "user_message", message: "second" },
    ];
    let history: unknown[] = waiting;
    const t = storeWith({
      morvanta_list_sessions: () => sessions,
      morvanta_load_rollout_history: () => history,
      morvanta_list_approvals: () => [request],
      morvanta_respond_approval: () => null,
    });
    await t.store.loadSessions();
    await t.store.selectSession("s1");
    const shown = () =>
      t.store.messages().map((m) => `${m.info.role}:${m.parts.map((p) => ("text" in p ? p.text : p.type)).join(",")}`);
    expect(await t.store.respondPermission("3:12", "approved")).toEqual({ ok: true });
    const live = shown();
    expect(live).toEqual(["user:first", "assistant:done", "user:second", "assistant:approval-summary"]);

    history = [...waiting, { type: "approval_decision", payload: { ...request, decision: "approved" } }];
    await t.store.selectSession("s2");
    await t.store.selectSession("s1");
    expect(shown()).toEqual(live);
    t.dispose();
  });
});

describe("answering requests", () => {
  const twoApprovals = () => [
    { generation: 3, id: 12, method: "execCommandApproval", params: { conversationId: "s1", command: ["ls"] } },
    { generation: 3, id: 13, method: "applyPatchApproval", params: { conversationId: "s1", fileChanges: {} } },
  ];

  it("an answer given while another is on its way is sent after it, not dropped, and the request is answered once", async () => {
    const releases: Array<() => void> = [];
    let listed = twoApprovals();
    const t = storeWith({
      morvanta_list_sessions: () => sessions,
      morvanta_load_rollout_history: () => [{ type: "agent_message", message: "working" }],
      morvanta_list_approvals: () => listed,
      morvanta_respond_approval: ({ requestId }) =>
        new Promise((resolve) =>
          releases.push(() => {
            listed = listed.filter((r) => r.id !== requestId);
            resolve(null);
          }),
        ),
    });
    await t.store.loadSessions();
    await t.store.selectSession("s1");
    const first = t.store.respondPermission("3:12", "approved");
    const twice = t.store.respondPermission("3:12", "approved");
    const second = t.store.respondPermission("3:13", "denied");
    await settle();
    expect(t.store.permissionReplyBusy()).toBe(true);
    expect(t.fake.calls("morvanta_respond_approval")).toEqual([{ generation: 3, requestId: 12, decision: "approved" }]);
    releases.shift()?.();
    expect(await first).toEqual({ ok: true });
    expect(await twice).toEqual({ ok: true });
    await settle();
    releases.shift()?.();
    expect(await second).toEqual({ ok: true });
    expect(t.fake.calls("morvanta_respond_approval")).toEqual([
      { generation: 3, requestId: 12, decision: "approved" },
      { generation: 3, requestId: 13, decision: "denied" },
    ]);
    const decisions = t.store
      .messages()
      .flatMap((m) => m.parts.filter((p) => p.type === "approval-summary"))
      .map((p) => p.approval_summary.decision);
    expect(decisions).toEqual(["approved", "denied"]);
    expect(t.store.pendingPermissions()).toEqual([]);
    expect(t.store.permissionReplyBusy()).toBe(false);
    t.dispose();
  });

  it("a failed answer leaves the request pending, reports why, and the next answer still goes out", async () => {
    let fail = true;
    const t = storeWith({
      morvanta_list_sessions: () => sessions,
      morvanta_load_rollout_history: () => [{ type: "agent_message", message: "working" }],
      morvanta_list_approvals: () => [
        {
          generation: 3,
          id: 20,
          method: "requestUserInput",
          params: { conversationId: "s1", questions: [{ question: "Q?", options: [] }] },
        },
      ],
      morvanta_respond_user_input: () => {
        if (fail) throw new Error("engine is gone");
        return null;
      },
    });
    await t.store.loadSessions();
    await t.store.selectSession("s1");
    const summaries = () => t.store.messages().flatMap((m) => m.parts.filter((p) => p.type === "user-input-summary"));
    expect(await t.store.respondUserInput("3:20", { "Q?": "yes" })).toEqual({ ok: false, error: "engine is gone" });
    expect(summaries()).toEqual([]);
    expect(t.store.pendingPermissions().map((r) => r.id)).toEqual(["3:20"]);
    expect(t.errors.at(-1)).toBe("engine is gone");
    fail = false;
    expect(await t.store.respondUserInput("3:20", { "Q?": "yes" })).toEqual({ ok: true });
    expect(summaries()).toHaveLength(1);
    expect(t.store.pendingPermissions()).toEqual([]);
    t.dispose();
  });
});

describe("engine lifecycle", () => {
  function lifecycleWith(answers: Answers, prepare: () => Promise<unknown> = async () => null) {
    const fake = shell({
      morvanta_stop: () => null,
      morvanta_start: () => null,
      morvanta_list_sessions: () => [],
      ...answers,
    });
    const errors: Array<string | null> = [];
    const clients: unknown[] = [];
    const engineStarted = vi.fn();
    const lifecycle = createEngineLifecycle({
      prepare,
      cancelPreparation: vi.fn(),
      engineStarted,
      setClient: (client) => clients.push(client),
      setError: (error) => errors.push(error),
      setOperationBusy: () => {},
      sessionStore: { loadSessions: async () => {}, clearConversationState: () => {} },
    });
    return { fake, lifecycle, errors, clients, engineStarted };
  }

  it("two quick restarts start the engine once and end connected", async () => {
    const t = lifecycleWith({});
    await Promise.all([t.lifecycle.restart(), t.lifecycle.restart()]);
    expect(t.fake.calls("morvanta_start")).toHaveLength(1);
    expect(t.engineStarted).toHaveBeenCalledTimes(1);
    expect(t.clients.at(-1)).not.toBeNull();
  });

  it("a stop during a restart's preparation leaves the engine stopped", async () => {
    let release!: () => void;
    const t = lifecycleWith({}, () => new Promise<void>((resolve) => (release = resolve)));
    const restart = t.lifecycle.restart();
    await settle();
    const stop = t.lifecycle.stop();
    release();
    await Promise.all([restart, stop]);
    expect(t.fake.calls("morvanta_start")).toHaveLength(0);
    expect(t.clients.at(-1)).toBeNull();
  });

  it("replacing a wedged engine does not wait on what ran there, keeps the person where they are and answers where that is", async () => {
    vi.useFakeTimers();
    const [selected, setSelected] = createSignal<string | null>("hung-task");
    let loadSessions = async () => {};
    const fake = shell({ morvanta_stop: () => null, morvanta_start: () => null });
    const lifecycle = createEngineLifecycle({
      prepare: async () => null,
      cancelPreparation: vi.fn(),
      setClient: () => {},
      setError: () => {},
      setOperationBusy: () => {},
      selectedSessionId: selected,
      setSelectedSessionId: setSelected,
      // What ran on the wedged engine never ends on its own.
      releaseEngine: () => new Promise<void>(() => {}),
      sessionStore: { loadSessions: () => loadSessions(), clearConversationState: () => {} },
    });
    // The person opens another task while the old engine is being let go of.
    loadSessions = async () => void setSelected("other-task");
    const replaced = lifecycle.replace();
    await vi.advanceTimersByTimeAsync(50);
    await expect(replaced).resolves.toBe("other-task");
    expect(fake.calls("morvanta_start")).toHaveLength(1);
    expect(selected()).toBe("other-task");
    vi.useRealTimers();
  });

  it("a failed boot shows its message, and the next restart still works", async () => {
    let refuse = true;
    const t = lifecycleWith({
      morvanta_start: () => {
        if (refuse) throw new Error("no access key");
        return null;
      },
    });
    await t.lifecycle.restart();
    expect(t.errors.at(-1)).toBe("no access key");
    expect(t.engineStarted).not.toHaveBeenCalled();
    refuse = false;
    await t.lifecycle.restart();
    expect(t.fake.calls("morvanta_start")).toHaveLength(2);
    expect(t.engineStarted).toHaveBeenCalledTimes(1);
    expect(t.clients.at(-1)).not.toBeNull();
  });
});

describe("a history that cannot be read", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    { history: "does not come in time", replay: () => new Promise(() => {}), told: TEXTS.historyFailed },
    {
      history: "fails with the native side's text",
      replay: () => {
        throw new Error("Expert history is damaged");
      },
      told: TEXTS.historyFailed,
    },
    {
      history: "fails with the program's own words",
      replay: () => {
        throw new Error("专家记录已损坏");
      },
      told: "专家记录已损坏",
    },
  ])("that $history is told in the page's words", async ({ replay, told }) => {
    vi.useFakeTimers();
    const t = storeWith({ morvanta_list_sessions: () => sessions, morvanta_expert_replay: replay });
    await vi.advanceTimersByTimeAsync(0);
    await t.store.loadSessions();
    const opened = t.store.selectSession("s1").then(
      () => "opened",
      () => "failed",
    );
    await vi.advanceTimersByTimeAsync(HISTORY_TIMEOUT_MS + 1000);
    expect(await opened).toBe("failed");
    expect(t.errors.filter((e) => e !== null)).toEqual([told]);
    t.dispose();
  });
});

describe("a running turn without progress", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    { engine: "does not answer", health: () => new Promise(() => {}), told: TEXTS.busy },
    {
      engine: "reports itself disconnected",
      health: () => ({ healthy: false, version: "x", reason: "disconnected" }),
      told: TEXTS.disconnected,
    },
    { engine: "answers as it should", health: () => ({ healthy: true, version: "0.8.12" }), told: null },
  ])("is told once when the silent engine $engine", async ({ health, told }) => {
    vi.useFakeTimers();
    const t = storeWith({ morvanta_health: health });
    await vi.advanceTimersByTimeAsync(0);
    t.turn({ type: "task_started" });
    await vi.advanceTimersByTimeAsync(STALL_LIMIT_MS - 20_000);
    // A word from the engine starts the silence over.
    t.turn({ type: "agent_message_content_delta", item_id: "m", delta: "." });
    await vi.advanceTimersByTimeAsync(STALL_LIMIT_MS - 20_000);
    expect(t.fake.calls("morvanta_health")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.fake.calls("morvanta_health")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(STALL_LIMIT_MS * 2);
    expect(t.errors.filter((e) => e !== null)).toEqual(told ? [told] : []);
    // An engine that is not healthy is started again by the next send.
    expect(t.recovery.isUnusable()).toBe(told !== null);
    t.dispose();
  });
});
