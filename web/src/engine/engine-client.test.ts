import { afterEach, describe, expect, it } from "vitest";
import { installCommandTable } from "./command-table-shell";
import {
  adoptExpertRecovery,
  createEngineClient,
  readListedSessions,
  registerExpertEventHook,
  resetEngineClientState,
  stopExpertTask,
  subscribeEvents,
  toSessionRecord,
  UNREADABLE_HISTORY_NOTICE,
  unwrapResult,
} from "./engine-client";
import type { UiEvent } from "./message-model";
import { PROTOCOL_ERROR } from "../experts/turn-machine";
import { TURN_INTERRUPTED } from "../errors/error-text";

/** A fake shell whose commands answer from the table (a thrown value is the command's error). */
const shell = installCommandTable;

afterEach(() => resetEngineClientState());

describe("listed sessions", () => {
  const entries = [
    { conversationId: "abcdefghijklmnop", preview: "first line\nsecond", path: "/r/1.jsonl" },
    { id: "only-id" },
    { title: 5 },
    7,
  ];
  it.each([
    ["a bare array", entries],
    ["items", { items: entries }],
    ["conversations", { conversations: entries }],
    ["results", { results: entries }],
  ])("reads %s alike", (_name, answer) => {
    expect(readListedSessions(answer).map((s) => s.conversationId)).toEqual(["abcdefghijklmnop", "only-id"]);
  });

  it("titles a session by its preview's first line, else by the first 12 characters of its id", () => {
    const [a, b] = readListedSessions([
      {
        conversationId: "abcdefghijklmnop",
        preview: `${"x".repeat(60)}\nmore`,
        timestamp: "2026-01-02T03:04:05Z",
        lastUserMessageAt: " 17 ",
      },
      { conversationId: "abcdefghijklmnop", lastUserMessageAt: "2026-01-02T03:04:05Z" },
    ]).map((s) => toSessionRecord(s, 1));
    expect(a?.title).toBe("x".repeat(50));
    expect(a?.time).toEqual({
      created: Date.parse("2026-01-02T03:04:05Z"),
      updated: Date.parse("2026-01-02T03:04:05Z"),
    });
    expect(a?.lastUserMessageAt).toBe(17);
    expect(b?.title).toBe("abcdefghijkl");
    expect(b?.lastUserMessageAt).toBe(Date.parse("2026-01-02T03:04:05Z"));
  });
});

describe("sending", () => {
  const listed = {
    morvanta_list_sessions: () => [{ conversationId: "s1", path: "/r/s1.jsonl" }, { conversationId: "s2" }],
  };

  it.each([
    [
      "a missing conversation is activated again and resent without expert fields",
      "Conversation Not Found: s1",
      undefined,
      2,
      2,
    ],
    ["an expert send is never resent", "conversation not found", "cfg", 1, 1],
    ["any other failure is returned at once", "disk full", undefined, 1, 1],
  ])("%s", async (_name, failure, expertConfigurationId, sends, activations) => {
    let failed = false;
    const fake = shell({
      ...listed,
      morvanta_activate_session: () => ({ directory: "/w" }),
      morvanta_send_message: () => {
        if (!failed) {
          failed = true;
          throw new Error(failure);
        }
        return null;
      },
    });
    const client = createEngineClient();
    await client.session.list();
    const result = await client.session.promptAsync({
      sessionID: "s1",
      parts: [{ type: "text", text: "hi" }],
      expertConfigurationId,
      expertDisplay: expertConfigurationId ? { parts: [], layout: { version: 1, nodes: [] } as never } : undefined,
    });
    expect(fake.calls("morvanta_send_message")).toHaveLength(sends);
    expect(fake.calls("morvanta_activate_session")).toHaveLength(activations);
    if (sends === 2) {
      expect(result).toEqual({ data: { accepted: true } });
      expect(fake.calls("morvanta_send_message")[1]).toEqual({
        sessionId: "s1",
        parts: [{ type: "text", text: "hi" }],
        layout: undefined,
      });
    } else {
      expect(() => unwrapResult(result)).toThrow(failure);
    }
  });

  it("a stored session without a rollout path becomes live without activation", async () => {
    const fake = shell({ ...listed, morvanta_send_message: () => null });
    const client = createEngineClient();
    await client.session.list();
    await client.session.promptAsync({ sessionID: "s2", parts: [] });
    await client.session.promptAsync({ sessionID: "s2", parts: [] });
    expect(fake.calls("morvanta_activate_session")).toEqual([]);
  });

  it("answers a request by the engine that asked it and its id, given as integers", async () => {
    const fake = shell({ morvanta_respond_approval: () => null, morvanta_respond_user_input: () => null });
    const client = createEngineClient();
    expect(await client.permission.reply({ requestID: "3:12", reply: "approved" })).toEqual({ data: { ok: true } });
    expect(await client.permission.replyUserInput({ requestID: "5:1", answers: { q: "a" } })).toEqual({
      data: { ok: true },
    });
    expect(fake.calls("morvanta_respond_approval")).toEqual([{ generation: 3, requestId: 12, decision: "approved" }]);
    expect(fake.calls("morvanta_respond_user_input")).toEqual([{ generation: 5, requestId: 1, answers: { q: "a" } }]);
    // A key that does not name both is not sent at all.
    for (const requestID of ["12", "x1", "3:", ":12", "3:12:1", "1e3:2"]) {
      expect((await client.permission.reply({ requestID, reply: "denied" })).error, requestID).toBeInstanceOf(Error);
    }
    expect(fake.calls("morvanta_respond_approval")).toHaveLength(1);
  });
});

describe("history", () => {
  const rollout = [
    { type: "user_message", message: "hi" },
    { type: "agent_message", message: "yo" },
  ];

  it("falls back to the rollout when the replay command does not exist", async () => {
    shell({
      morvanta_list_sessions: () => [{ conversationId: "s1", path: "/r/s1.jsonl" }],
      morvanta_load_rollout_history: () => rollout,
    });
    const client = createEngineClient();
    await client.session.list();
    const messages = unwrapResult(await client.session.messages({ sessionID: "s1" }));
    expect(messages.map((m) => [m.info.role, m.parts.map((p) => ("text" in p ? p.text : p.type))])).toEqual([
      ["user", ["hi"]],
      ["assistant", ["yo"]],
    ]);
  });

  it("a replay failure for another reason fails the load", async () => {
    shell({
      morvanta_list_sessions: () => [{ conversationId: "s1", path: "/r/s1.jsonl" }],
      morvanta_expert_replay: () => {
        throw new Error("Expert history is damaged");
      },
    });
    const client = createEngineClient();
    await client.session.list();
    expect((await client.session.messages({ sessionID: "s1" })).error?.message).toBe("Expert history is damaged");
  });

  // A task under an expert: the first attempt's call was offered and accepted; what its
  // continuation answered decides the replay. The markup never shows as text (as live), and a
  // call the page refused ends the task with the notice the live view showed.
  it.each([
    [
      "calls an expert again",
      '<expert_call name="ppt"><reason>再换一次</reason></expert_call>',
      [["error", PROTOCOL_ERROR]],
    ],
    ["answers", "幻灯片已做好", [["text", "幻灯片已做好"]]],
  ])("a continuation that %s replays as it showed live", async (_name, reply, shown) => {
    const call = '<expert_call name="ppt"><reason>适合做演示</reason></expert_call>';
    const attempt = (configurationId: string, continuation: boolean, questions: string[]) => ({
      context: { configurationId, logicalTurnId: "L1", continuation, expert: continuation ? { id: "ppt" } : null },
      submittedAt: 1,
      internalStop: false,
      expertQuestionCallIds: questions,
      display: { parts: [{ type: "text", text: "做个演示" }] },
    });
    const turn = (message: string) => [
      { type: "task_started" },
      { type: "agent_message", message },
      { type: "task_complete" },
    ];
    shell({
      morvanta_list_sessions: () => [{ conversationId: "s1", path: "/r/s1.jsonl" }],
      morvanta_expert_replay: () => ({
        segments: [
          { attempt: null, events: [] },
          { attempt: attempt("cfg1", false, ["xml:r1"]), events: turn(call) },
          { attempt: attempt("cfg2", true, []), events: turn(reply) },
        ],
      }),
    });
    const client = createEngineClient();
    await client.session.list();
    const messages = unwrapResult(await client.session.messages({ sessionID: "s1" }));
    expect(messages.map((m) => [m.info.role, m.parts.map((p) => [p.type, "text" in p ? p.text : ""])])).toEqual([
      ["user", [["text", "做个演示"]]],
      ["assistant", shown],
    ]);
  });

  // A turn still streaming when its task is opened again: the records end without the turn's
  // end, whichever way they are read; only once the engine that ran it is gone do they read as
  // cut off.
  const streaming = [
    { type: "task_started" },
    { type: "user_message", message: "慢慢写一份报告" },
    { type: "agent_message", message: "第一段" },
  ];
  const expertAttempt = (configurationId: string, continuation: boolean, internalStop: boolean) => ({
    context: { configurationId, logicalTurnId: "L1", continuation, expert: null },
    submittedAt: 1,
    internalStop,
    expertQuestionCallIds: [],
    display: { parts: [{ type: "text", text: "慢慢写一份报告" }] },
  });
  it.each([
    ["the plain records", { morvanta_load_rollout_history: () => streaming }],
    [
      "the expert replay of a task without attempts",
      { morvanta_expert_replay: () => ({ segments: [{ attempt: null, events: streaming }] }) },
    ],
    [
      "the expert replay of an attempt",
      {
        morvanta_expert_replay: () => ({
          segments: [
            { attempt: null, events: [] },
            { attempt: expertAttempt("cfg1", false, false), events: streaming },
          ],
        }),
      },
    ],
    [
      "the expert replay of an attempt a continuation took over",
      {
        morvanta_expert_replay: () => ({
          segments: [
            { attempt: null, events: [] },
            {
              attempt: expertAttempt("cfg1", false, true),
              events: [...streaming, { type: "turn_aborted", reason: "interrupted" }],
            },
            { attempt: expertAttempt("cfg2", true, false), events: [{ type: "task_started" }] },
          ],
        }),
      },
    ],
  ])("a running turn read from %s shows no interrupted notice", async (_name, answers) => {
    const fake = shell({ morvanta_list_sessions: () => [{ conversationId: "s1", path: "/r/s1.jsonl" }], ...answers });
    const client = createEngineClient();
    await client.session.list();
    const notices = async () =>
      unwrapResult(await client.session.messages({ sessionID: "s1" }))
        .flatMap((m) => m.parts)
        .flatMap((p) => (p.type === "error" || p.type === "abort-summary" ? [p.text] : []));

    const controller = new AbortController();
    const stream = subscribeEvents(controller.signal);
    await Promise.resolve();
    fake.emit("morvanta-event", { conversationId: "s1", turnId: "t1", msg: { type: "task_started" } });
    expect((await stream.next()).value?.type).toBe("session.status");
    expect(await notices()).toEqual([]);

    // The engine went away with the turn: now the same records read as cut off (an attempt a
    // continuation took over still shows nothing between its pieces, its last piece the notice).
    fake.emit("morvanta-disconnected", {});
    while ((await stream.next()).value?.type !== "engine.disconnected") {}
    expect(await notices()).toEqual([TURN_INTERRUPTED]);
    controller.abort();
  });

  it("a rollout that cannot be read opens with a notice, not as an empty conversation", async () => {
    shell({
      morvanta_list_sessions: () => [{ conversationId: "s1", path: "/r/s1.jsonl" }],
      morvanta_load_rollout_history: () => {
        throw new Error("line 3 is not JSON");
      },
    });
    const client = createEngineClient();
    await client.session.list();
    const messages = unwrapResult(await client.session.messages({ sessionID: "s1" }));
    expect(messages.flatMap((m) => m.parts.map((p) => [p.type, "text" in p ? p.text : ""]))).toEqual([
      ["error", UNREADABLE_HISTORY_NOTICE],
    ]);
  });
});

describe("a history opened again", () => {
  const rollout = [
    { type: "user_message", message: "整理报表" },
    { type: "agent_message", message: "已整理" },
  ];
  const settle = async () => {
    for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  };
  type Client = ReturnType<typeof createEngineClient>;
  const texts = (messages: { parts: { type: string; text?: string }[] }[]) =>
    messages.flatMap((m) => m.parts.map((p) => p.text ?? p.type));

  /** A client of two listed sessions whose first history is opened once; answers how often it was read. */
  async function openedOnce() {
    let history = rollout;
    const fake = shell({
      morvanta_list_sessions: () => [
        { conversationId: "s1", path: "/r/s1.jsonl" },
        { conversationId: "s2", path: "/r/s2.jsonl" },
      ],
      morvanta_load_rollout_history: () => history,
      morvanta_activate_session: () => ({ directory: "/w" }),
      morvanta_send_message: () => null,
      morvanta_interrupt: () => null,
      morvanta_delete_session: () => true,
    });
    const client = createEngineClient();
    await client.session.list();
    const controller = new AbortController();
    subscribeEvents(controller.signal);
    const open = async () => unwrapResult(await client.session.messages({ sessionID: "s1" }));
    const first = await open();
    await settle();
    return {
      fake,
      client,
      first,
      open,
      reads: () => fake.calls("morvanta_load_rollout_history").length,
      grow: () => (history = [...history, { type: "user_message", message: "再来一批" }]),
      stop: () => controller.abort(),
    };
  }

  it("is read and converted once while nothing changed it", async () => {
    const t = await openedOnce();
    // The list handed out is the caller's own: what it adds does not reach the next opening.
    t.first.push(t.first[0]!);
    const again = await t.open();
    expect(t.reads()).toBe(1);
    expect(texts(again)).toEqual(["整理报表", "已整理"]);
    t.stop();
  });

  it.each<[string, (client: Client, fake: Awaited<ReturnType<typeof openedOnce>>["fake"]) => unknown]>([
    [
      "an event of its turn",
      (_client, fake) =>
        fake.emit("morvanta-event", {
          conversationId: "s1",
          turnId: "t9",
          msg: { type: "agent_message", message: "好" },
        }),
    ],
    ["a send", (client) => client.session.promptAsync({ sessionID: "s1", parts: [{ type: "text", text: "再来" }] })],
    ["a stop", (client) => client.session.abort({ sessionID: "s1" })],
    ["its deletion", (client) => client.session.delete({ sessionID: "s1" })],
    ["an engine started again", () => resetEngineClientState()],
  ])("is read again after %s, and shows what was added", async (_name, change) => {
    const t = await openedOnce();
    t.grow();
    await change(t.client, t.fake);
    // A reset forgets the listing too, as a new connection does; the page lists the sessions again.
    await t.client.session.list();
    const again = await t.open();
    expect(t.reads()).toBe(2);
    expect(texts(again)).toEqual(["整理报表", "已整理", "再来一批"]);
    t.stop();
  });

  it("an event of another task keeps it", async () => {
    const t = await openedOnce();
    t.fake.emit("morvanta-event", {
      conversationId: "s2",
      turnId: "t1",
      msg: { type: "agent_message", message: "好" },
    });
    await t.open();
    expect(t.reads()).toBe(1);
    t.stop();
  });

  it("a history that changed while it was read is not kept", async () => {
    let release: (records: unknown) => void = () => {};
    const fake = shell({
      morvanta_list_sessions: () => [{ conversationId: "s1", path: "/r/s1.jsonl" }],
      morvanta_load_rollout_history: () => new Promise((resolve) => (release = resolve)),
    });
    const client = createEngineClient();
    await client.session.list();
    const controller = new AbortController();
    subscribeEvents(controller.signal);
    const opening = client.session.messages({ sessionID: "s1" });
    await settle();
    fake.emit("morvanta-event", { conversationId: "s1", turnId: "t2", msg: { type: "agent_message", message: "好" } });
    release(rollout);
    await opening;
    await settle();
    const again = client.session.messages({ sessionID: "s1" });
    await settle();
    release([...rollout, { type: "user_message", message: "新的一轮" }]);
    expect(texts(unwrapResult(await again))).toEqual(["整理报表", "已整理", "新的一轮"]);
    expect(fake.calls("morvanta_load_rollout_history")).toHaveLength(2);
    controller.abort();
  });
});

describe("the event stream", () => {
  async function drain(iterator: AsyncIterableIterator<UiEvent>, count: number) {
    const out: UiEvent[] = [];
    for (let i = 0; i < count; i++) {
      const next = await iterator.next();
      if (next.done) break;
      out.push(next.value);
    }
    return out;
  }
  const event = (msg: object, extra: object = {}) => ({ conversationId: "c1", turnId: "t1", msg, ...extra });

  it("keeps the arrival order of events and requests and ends on abort", async () => {
    const fake = shell({});
    const controller = new AbortController();
    const stream = subscribeEvents(controller.signal);
    await Promise.resolve();
    fake.emit("morvanta-event", event({ type: "task_started" }));
    fake.emit("morvanta-approval", {
      id: 12,
      method: "execCommandApproval",
      params: { conversationId: "c1", command: ["ls"] },
    });
    fake.emit("morvanta-event", event({ type: "task_complete" }));
    const records = await drain(stream, 4);
    expect(records.map((r) => r.type)).toEqual([
      "session.status",
      "message.updated",
      "permission.asked",
      "session.idle",
    ]);
    const waiting = stream.next();
    controller.abort();
    expect(await waiting).toEqual({ value: undefined, done: true });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(fake.unlisten).toHaveBeenCalledTimes(4);
  });

  it("delivers command output at most once per frame per part, and never after a later record", async () => {
    const fake = shell({});
    const frames: Array<() => void> = [];
    const stream = subscribeEvents(undefined, (flush) => frames.push(flush));
    await Promise.resolve();
    const chunk = (s: string) => event({ type: "exec_command_output_delta", call_id: "x", chunk: btoa(s) });
    fake.emit("morvanta-event", chunk("a"));
    fake.emit("morvanta-event", chunk("b"));
    fake.emit("morvanta-event", chunk("c"));
    expect(frames).toHaveLength(1);
    frames[0]?.();
    fake.emit("morvanta-event", chunk("d"));
    fake.emit("morvanta-event", event({ type: "exec_command_end", call_id: "x", exit_code: 0 }));
    const outputs = (await drain(stream, 3)).map((r) =>
      r.type === "message.part.updated" && r.properties.part.type === "tool"
        ? [r.properties.part.state.status, r.properties.part.state.output]
        : r.type,
    );
    expect(outputs).toEqual([
      ["running", "abc"],
      ["running", "abcd"],
      ["completed", "abcd"],
    ]);
  });

  it("swallows exactly one abort of an internally stopped expert configuration and hides expert call markup", async () => {
    const fake = shell({ morvanta_stop_and_wait: () => null, morvanta_list_sessions: () => [] });
    const expertContext = { configurationId: "cfg", logicalTurnId: "L1", continuation: false, expert: { id: "ppt" } };
    // The session's configuration is recorded by configuration or recovery adoption.
    adoptExpertRecovery("c1", { configurationId: "cfg" });
    await stopExpertTask("c1", true);
    const stream = subscribeEvents();
    await Promise.resolve();
    fake.emit("morvanta-event", event({ type: "turn_aborted", reason: "interrupted" }, { expertContext }));
    fake.emit(
      "morvanta-event",
      event({ type: "agent_message_content_delta", item_id: "i", delta: " <exp" }, { expertContext }),
    );
    fake.emit("morvanta-event", event({ type: "turn_aborted", reason: "interrupted" }, { expertContext }));
    const records = await drain(stream, 3);
    expect(records.map((r) => r.type)).toEqual(["message.updated", "message.part.updated", "session.aborted"]);
    expect(records[0]).toMatchObject({
      properties: { info: { id: "expert_assistant_c1_L1", logicalTurnID: "L1", expert: { id: "ppt" } } },
    });
    expect(records[1]).toMatchObject({
      properties: { part: { id: "cfg_part_abort_t1", messageID: "expert_assistant_c1_L1" }, turnID: "L1" },
    });
  });

  it("drops the turn's end when the expert hook takes it over", async () => {
    const fake = shell({});
    const unregister = registerExpertEventHook({
      onEvent: (payload) => (payload.msg as { type: string }).type === "task_complete",
    });
    const stream = subscribeEvents();
    await Promise.resolve();
    fake.emit("morvanta-event", event({ type: "task_complete" }));
    fake.emit("morvanta-event", event({ type: "plan_update", plan: [{ step: "a" }] }));
    expect((await drain(stream, 1)).map((r) => r.type)).toEqual(["todo.updated"]);
    unregister();
  });
});
