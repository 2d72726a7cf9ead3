import fc from "fast-check";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Expert } from "./expert-catalogue";
import { defaultPolicy, type TaskInput } from "./expert-instructions";
import { dataAnalyst, pptDesigner, testCatalog } from "./test-catalogue";
import {
  createExpertTurnMachine,
  type ExpertPhase,
  type ExpertTurn,
  type ExpertTurnPort,
  OFFER_OPEN_MS,
  PackageUnavailableError,
  PROTOCOL_ERROR,
  type RecordedChoice,
  RESTORE_INCOMPLETE,
  STOP_UNCONFIRMED,
  SWITCH_PENDING,
  TASK_CANCELLED,
  TASK_NOT_FINISHED,
  TurnRefusedError,
} from "./turn-machine";

type Op = "start" | "restart" | "prepare" | "stopAndWait" | "persistOffer" | "persistDecision";
type Mode = "ok" | "fail" | "unavailable" | "hang" | "refused" | "turn refused";

interface Hung {
  resolve: (value?: unknown) => void;
  reject: (error: unknown) => void;
}

const S = "s1";
const input = (text: string): TaskInput => ({ parts: [{ type: "text", text }] });
const experts = testCatalog().experts;
const recommendPpt = '<expert_call name="ppt-designer"><reason>适合</reason></expert_call>';
const switchToAnalyst = '<expert_call name="data-analyst"><reason>更合适</reason></expert_call>';

/** A machine on a fake port whose every operation is told how to end; the log lists publications and calls. */
function harness() {
  const log: string[] = [];
  const turns: ExpertTurn[] = [];
  const modes: Partial<Record<Op, Mode>> = {};
  const hung: Partial<Record<Op, Hung>> = {};
  const decided: unknown[][] = [];
  const settle = (op: Op, value?: unknown): Promise<unknown> => {
    const mode = modes[op] ?? "ok";
    if (mode === "fail") return Promise.reject(new Error(`${op} failed`));
    if (mode === "turn refused") return Promise.reject(new TurnRefusedError(`${op} refused`));
    if (mode === "unavailable") {
      modes[op] = "ok";
      return Promise.reject(new PackageUnavailableError("expert_package_unavailable:no model"));
    }
    if (mode === "hang") return new Promise((resolve, reject) => (hung[op] = { resolve, reject }));
    return Promise.resolve(value);
  };
  const port: ExpertTurnPort = {
    start: async (_task, expert, final, _signal, onConfigured) => {
      log.push(`start(${expert?.id ?? "none"}${final ? ", final" : ""})`);
      await settle("start");
      onConfigured();
    },
    restart: async (task, expert, decision) => {
      log.push(`restart(${expert?.id ?? "none"}, ${decision}, ${task.inputs.length} inputs)`);
      await settle("restart");
    },
    prepare: async (expert) => {
      log.push(`prepare(${expert.id})`);
      await settle("prepare");
    },
    stopAndWait: async () => {
      log.push("stopAndWait");
      await settle("stopAndWait");
    },
    persistOffer: async (_turn, offer) => {
      log.push(`persistOffer(${offer.kind} ${offer.target.id})`);
      await settle("persistOffer");
    },
    persistDecision: async (_task, _requestId, accepted, appended) => {
      log.push(`persistDecision(${accepted}${appended ? ", appended" : ""})`);
      const stored = modes.persistDecision === "refused" ? { accepted: false } : { accepted };
      if (modes.persistDecision === "refused") return stored;
      return (await settle("persistDecision", stored)) as { accepted: boolean };
    },
    decided: (_turn, offer, accepted, reason) => {
      decided.push([offer.target.id, accepted, reason]);
      log.push(`decided(${accepted}, ${reason})`);
    },
    fallback: () => log.push("fallback"),
    changed: (turn) => {
      turns.push(turn);
      log.push(`→${turn.phase}`);
    },
  };
  const machine = createExpertTurnMachine(port);
  const flush = () => vi.advanceTimersByTimeAsync(0);
  const phase = () => machine.get(S)?.phase ?? "none";
  const start = (expert: Expert | null = null) =>
    machine.start(
      { sessionId: S, logicalTurnId: `t${turns.length}`, inputs: [input("做 PPT")] },
      expert,
      defaultPolicy(),
    );
  return { machine, port, log, turns, modes, hung, decided, flush, phase, start };
}
type Harness = ReturnType<typeof harness>;

/** Brings the session's turn to a given state before the event under test. */
const setups: Record<string, (h: Harness) => Promise<void>> = {
  none: async () => {},
  completed: async (h) => {
    await h.start();
    h.machine.complete(S);
  },
  cancelled: async (h) => {
    await h.start();
    h.machine.observeAborted(S);
  },
  initializing: async (h) => {
    h.modes.start = "hang";
    void h.start().catch(() => {});
    await h.flush();
  },
  "initializing, expert": async (h) => {
    h.modes.start = "hang";
    void h.start(pptDesigner).catch(() => {});
    await h.flush();
  },
  evaluating: async (h) => {
    await h.start();
  },
  "evaluating, expert": async (h) => {
    await h.start(pptDesigner);
  },
  "preparing (offer)": async (h) => {
    await h.start();
    h.modes.persistOffer = "hang";
    void h.machine.offer(S, "r1", recommendPpt, experts).catch(() => {});
    await h.flush();
  },
  waiting: async (h) => {
    await h.start();
    await h.machine.offer(S, "r1", recommendPpt, experts);
  },
  "waiting, switch": async (h) => {
    await h.start(pptDesigner);
    await h.machine.offer(S, "r1", switchToAnalyst, experts);
  },
  "preparing (decision)": async (h) => {
    await h.start();
    await h.machine.offer(S, "r1", recommendPpt, experts);
    h.modes.persistDecision = "hang";
    void h.machine.resolve(S, "r1", true, null).catch(() => {});
    await h.flush();
  },
  executing: async (h) => {
    await h.start();
    h.machine.markExecuting(S);
  },
  "executing with an expert": async (h) => {
    await h.start(experts[0] ?? null);
    h.machine.markExecuting(S);
  },
  cancelling: async (h) => {
    await h.start();
    h.modes.stopAndWait = "hang";
    void h.machine.cancel(S).catch(() => {});
    await h.flush();
  },
  failed: async (h) => {
    await h.start();
    h.machine.protocolError(S);
  },
  "failed, the engine refused the turn": async (h) => {
    h.modes.start = "turn refused";
    await h.start().catch(() => {});
  },
  "failed, the engine refused the continuation": async (h) => {
    await h.start();
    await h.machine.offer(S, "r1", recommendPpt, experts);
    h.modes.restart = "turn refused";
    await h.machine.resolve(S, "r1", true, null).catch(() => {});
  },
  "failed, the send failed": async (h) => {
    h.modes.start = "fail";
    await h.start().catch(() => {});
  },
};

const restoredChoice = (
  fields: Partial<RecordedChoice["offer"]> = {},
  decision: RecordedChoice["decision"] = null,
) => ({
  offer: {
    requestId: "r9",
    originalQuestion: recommendPpt,
    kind: "recommend" as const,
    expiresAt: Date.now() + 10_000,
    target: pptDesigner,
    selected: null,
    inputs: [input("做 PPT")],
    ...fields,
  },
  decision,
});

interface Row {
  row: string;
  from: keyof typeof setups;
  event: string;
  guard: string;
  to: ExpertPhase | "none";
  /** Publications (→phase) and port calls made by the event, in order. */
  actions: string[];
  run: (h: Harness) => Promise<unknown>;
  /** What the event's call answers, or the message it rejects with. */
  answer?: unknown;
  rejects?: string;
  check?: (h: Harness) => void;
}

const rows: Row[] = [
  ...(["none", "completed", "cancelled"] as const).map(
    (from): Row => ({
      row: "1",
      from,
      event: "start",
      guard: "-",
      to: "evaluating",
      actions: ["→evaluating", "→initializing", "start(none)", "→evaluating"],
      run: (h) => h.start(),
    }),
  ),
  ...(["waiting", "failed", "executing"] as const).map(
    (from): Row => ({
      row: "1",
      from,
      event: "start",
      guard: "a task is still open",
      to: from,
      actions: [],
      run: (h) => h.start(),
      rejects: TASK_NOT_FINISHED,
    }),
  ),
  {
    row: "2",
    from: "none",
    event: "start with an expert whose preparation fails",
    guard: "current",
    to: "executing",
    actions: ["→evaluating", "→initializing", "prepare(ppt-designer)", "fallback", "start(none, final)", "→executing"],
    run: (h) => {
      h.modes.prepare = "fail";
      return h.start(pptDesigner);
    },
    check: (h) => expect(h.machine.get(S)).toMatchObject({ selected: null, actual: null }),
  },
  {
    row: "3",
    from: "initializing",
    event: "configured",
    guard: "current, no fallback",
    to: "evaluating",
    actions: ["→evaluating"],
    run: async (h) => h.hung.start?.resolve(),
  },
  {
    row: "4+5",
    from: "none",
    event: "start fails with package-unavailable",
    guard: "current, an expert selected",
    to: "executing",
    actions: [
      "→evaluating",
      "→initializing",
      "prepare(ppt-designer)",
      "start(ppt-designer)",
      "fallback",
      "start(none, final)",
      "→executing",
    ],
    run: (h) => {
      h.modes.start = "unavailable";
      return h.start(pptDesigner);
    },
    check: (h) => expect(h.machine.get(S)).toMatchObject({ selected: null, actual: null }),
  },
  {
    row: "6",
    from: "initializing",
    event: "start step fails",
    guard: "current",
    to: "failed",
    actions: ["→failed"],
    run: async (h) => h.hung.start?.reject(new Error("engine gone")),
    check: (h) => expect(h.machine.get(S)?.error).toEqual(new Error("engine gone")),
  },
  {
    row: "7",
    from: "none",
    event: "start step fails after the turn was aborted",
    guard: "not current",
    to: "cancelled",
    actions: ["→evaluating", "→initializing", "start(none)", "→cancelled"],
    run: async (h) => {
      h.modes.start = "hang";
      const started = h.start();
      await h.flush();
      h.machine.observeAborted(S);
      h.hung.start?.reject(new Error("late"));
      return started;
    },
    rejects: TASK_CANCELLED,
  },
  {
    row: "8",
    from: "evaluating",
    event: "valid recommendation",
    guard: "kind matches, recommendable",
    to: "preparing",
    actions: ["→preparing", "persistOffer(recommend ppt-designer)"],
    run: async (h) => {
      h.modes.persistOffer = "hang";
      void h.machine.offer(S, "r1", recommendPpt, experts);
    },
  },
  {
    row: "8",
    from: "evaluating",
    event: "recommendation of a rejected expert",
    guard: "not recommendable",
    to: "evaluating",
    actions: [],
    run: async (h) => {
      await h.machine.cancel(S);
      h.log.length = 0;
      await h.machine.start({ sessionId: S, logicalTurnId: "t2", inputs: [input("x")] }, null, {
        rejectedExpertIds: ["ppt-designer"],
        consecutiveRejections: 1,
        stopped: false,
      });
      h.log.length = 0;
      return h.machine.offer(S, "r1", recommendPpt, experts);
    },
    answer: false,
  },
  {
    row: "8",
    from: "evaluating, expert",
    event: "switch to another expert",
    guard: "kind matches, target is not the selected",
    to: "waiting",
    actions: ["→preparing", "persistOffer(switch data-analyst)", "→waiting"],
    run: (h) => h.machine.offer(S, "r1", switchToAnalyst, experts),
    answer: true,
  },
  {
    row: "9",
    from: "preparing (offer)",
    event: "offer recorded",
    guard: "current",
    to: "waiting",
    actions: ["→waiting"],
    run: async (h) => {
      h.hung.persistOffer?.resolve();
      await h.flush();
      expect(h.machine.get(S)?.offer).toMatchObject({ requestId: "r1", target: { id: "ppt-designer" } });
    },
  },
  {
    row: "10",
    from: "preparing (offer)",
    event: "offer recording fails",
    guard: "current",
    to: "failed",
    actions: ["→failed"],
    run: async (h) => h.hung.persistOffer?.reject(new Error("disk full")),
  },
  {
    row: "11",
    from: "evaluating",
    event: "markup that does not parse, then the runtime's protocol error",
    guard: "-",
    to: "failed",
    actions: ["→failed"],
    run: async (h) => {
      expect(await h.machine.offer(S, "r1", '<expert_call name="ppt-designer" x="1">', experts)).toBe(false);
      h.machine.protocolError(S);
    },
    check: (h) => expect(h.machine.get(S)?.error).toEqual(new Error(PROTOCOL_ERROR)),
  },
  {
    row: "12",
    from: "executing",
    event: "offer while not evaluating",
    guard: "-",
    to: "executing",
    actions: [],
    run: (h) => h.machine.offer(S, "r1", recommendPpt, experts),
    answer: false,
  },
  {
    row: "13",
    from: "evaluating, expert",
    event: "execution event",
    guard: "-",
    to: "executing",
    actions: ["→executing"],
    run: async (h) => h.machine.markExecuting(S),
    check: (h) => expect(h.machine.get(S)?.actual?.id).toBe("ppt-designer"),
  },
  ...(["evaluating", "executing"] as const).map(
    (from): Row => ({
      row: "14",
      from,
      event: "task complete",
      guard: "-",
      to: "completed",
      actions: ["→completed"],
      run: async (h) => h.machine.complete(S),
    }),
  ),
  {
    row: "14",
    from: "waiting",
    event: "task complete while an offer waits",
    guard: "-",
    to: "waiting",
    actions: [],
    run: async (h) => h.machine.complete(S),
  },
  {
    row: "15",
    from: "waiting",
    event: "user declines",
    guard: "request id matches",
    to: "executing",
    actions: [
      "→preparing",
      "persistDecision(false)",
      "decided(false, choice)",
      "restart(none, declined, 1 inputs)",
      "→executing",
    ],
    run: (h) => h.machine.resolve(S, "r1", false, null),
    answer: true,
  },
  {
    row: "15",
    from: "waiting",
    event: "resolve of another request",
    guard: "request id differs",
    to: "waiting",
    actions: [],
    run: (h) => h.machine.resolve(S, "other", true, null),
    answer: false,
  },
  {
    row: "15",
    from: "waiting",
    event: "input appended to a recommendation",
    guard: "-",
    to: "executing",
    actions: [
      "→preparing",
      "persistDecision(false, appended)",
      "decided(false, append)",
      "restart(none, declined, 2 inputs)",
      "→executing",
    ],
    run: (h) => h.machine.resolve(S, "r1", true, [input("再加一页")]),
    answer: true,
  },
  {
    row: "15",
    from: "waiting, switch",
    event: "input appended to a switch offer",
    guard: "appended on switch",
    to: "waiting",
    actions: [],
    run: (h) => h.machine.resolve(S, "r1", false, [input("再加一页")]),
    rejects: SWITCH_PENDING,
  },
  {
    row: "15",
    from: "waiting",
    event: "the offer expires",
    guard: "-",
    to: "executing",
    actions: [
      "→preparing",
      "persistDecision(false)",
      "decided(false, timeout)",
      "restart(none, declined, 1 inputs)",
      "→executing",
    ],
    run: async (h) => {
      await vi.advanceTimersByTimeAsync(OFFER_OPEN_MS - 1);
      expect(h.phase()).toBe("waiting");
      await vi.advanceTimersByTimeAsync(1);
    },
  },
  {
    row: "16",
    from: "waiting",
    event: "user accepts, the stored decision is not accepted",
    guard: "current",
    to: "executing",
    actions: [
      "→preparing",
      "persistDecision(true)",
      "decided(false, timeout)",
      "restart(none, declined, 1 inputs)",
      "→executing",
    ],
    run: (h) => {
      h.modes.persistDecision = "refused";
      return h.machine.resolve(S, "r1", true, null);
    },
  },
  {
    row: "16",
    from: "preparing (decision)",
    event: "decision recorded after the turn was aborted",
    guard: "not current",
    to: "cancelled",
    actions: ["→cancelled"],
    run: async (h) => {
      h.machine.observeAborted(S);
      h.hung.persistDecision?.resolve({ accepted: true });
    },
  },
  {
    row: "17",
    from: "waiting",
    event: "user accepts, the target fails to prepare",
    guard: "current",
    to: "executing",
    actions: [
      "→preparing",
      "persistDecision(true)",
      "decided(true, choice)",
      "prepare(ppt-designer)",
      "fallback",
      "restart(none, fallback, 1 inputs)",
      "→executing",
    ],
    run: (h) => {
      h.modes.prepare = "fail";
      return h.machine.resolve(S, "r1", true, null);
    },
  },
  {
    row: "18",
    from: "waiting",
    event: "user accepts, the continuation's package is unavailable",
    guard: "current, an expert chosen",
    to: "executing",
    actions: [
      "→preparing",
      "persistDecision(true)",
      "decided(true, choice)",
      "prepare(ppt-designer)",
      "restart(ppt-designer, accepted, 1 inputs)",
      "fallback",
      "restart(none, fallback, 1 inputs)",
      "→executing",
    ],
    run: (h) => {
      h.modes.restart = "unavailable";
      return h.machine.resolve(S, "r1", true, null);
    },
    check: (h) => expect(h.machine.get(S)?.actual).toBeNull(),
  },
  {
    row: "19",
    from: "waiting",
    event: "user accepts",
    guard: "current",
    to: "executing",
    actions: [
      "→preparing",
      "persistDecision(true)",
      "decided(true, choice)",
      "prepare(ppt-designer)",
      "restart(ppt-designer, accepted, 1 inputs)",
      "→executing",
    ],
    run: (h) => h.machine.resolve(S, "r1", true, null),
    answer: true,
    check: (h) => expect(h.machine.get(S)?.actual?.id).toBe("ppt-designer"),
  },
  {
    row: "20",
    from: "completed",
    event: "restore an open offer",
    guard: "record complete",
    to: "waiting",
    actions: ["→evaluating", "→waiting"],
    run: (h) => h.machine.restoreChoice(S, "t-old", restoredChoice(), defaultPolicy()),
    check: (h) => expect(h.machine.get(S)).toMatchObject({ logicalTurnId: "t-old", offer: { requestId: "r9" } }),
  },
  {
    row: "20",
    from: "none",
    event: "restore an offer with a recorded acceptance",
    guard: "record complete",
    to: "executing",
    actions: [
      "→evaluating",
      "→preparing",
      "prepare(ppt-designer)",
      "restart(ppt-designer, accepted, 1 inputs)",
      "→executing",
    ],
    run: (h) => h.machine.restoreChoice(S, "t-old", restoredChoice({}, { accepted: true }), defaultPolicy()),
  },
  {
    row: "20",
    from: "none",
    event: "restore an expired offer",
    guard: "record complete",
    to: "executing",
    actions: [
      "→evaluating",
      "→preparing",
      "persistDecision(false)",
      "decided(false, timeout)",
      "restart(none, declined, 1 inputs)",
      "→executing",
    ],
    run: (h) => h.machine.restoreChoice(S, "t-old", restoredChoice({ expiresAt: Date.now() - 1 }), defaultPolicy()),
  },
  ...(
    [
      ["no inputs", { inputs: [] as TaskInput[] }],
      ["expiry not a safe integer", { expiresAt: 1.5 }],
      ["kind differs", { kind: "switch" as const }],
      [
        "switch without a selected expert",
        { kind: "switch" as const, originalQuestion: switchToAnalyst, target: dataAnalyst },
      ],
      ["target is the selected", { selected: pptDesigner }],
      ["markup does not parse", { originalQuestion: "<expert_call>" }],
    ] as [string, Partial<RecordedChoice["offer"]>][]
  ).map(
    ([what, fields]): Row => ({
      row: "20",
      from: "none",
      event: `restore, ${what}`,
      guard: "record incomplete",
      to: "none",
      actions: [],
      run: (h) => h.machine.restoreChoice(S, "t-old", restoredChoice(fields), defaultPolicy()),
      rejects: RESTORE_INCOMPLETE,
    }),
  ),
  ...(["initializing", "evaluating", "waiting", "executing", "failed"] as const).map(
    (from): Row => ({
      row: "21",
      from,
      event: "engine reports the turn aborted",
      guard: "-",
      to: "cancelled",
      actions: ["→cancelled"],
      run: async (h) => h.machine.observeAborted(S),
      check: (h) => expect(h.machine.get(S)?.offer).toBeNull(),
    }),
  ),
  ...(["completed", "cancelling"] as const).map(
    (from): Row => ({
      row: "21",
      from,
      event: "engine reports the turn aborted",
      guard: "-",
      to: from,
      actions: [],
      run: async (h) => h.machine.observeAborted(S),
    }),
  ),
  ...(["initializing", "evaluating", "preparing (offer)", "waiting", "executing"] as const).map(
    (from): Row => ({
      row: "-",
      from,
      event: "engine gone",
      guard: "-",
      to: "failed",
      actions: ["→failed"],
      run: async (h) => h.machine.observeEngineGone(new Error("engine gone")),
      check: (h) => {
        expect(h.machine.get(S)).toMatchObject({ offer: null, error: new Error("engine gone") });
      },
    }),
  ),
  ...(["completed", "cancelled", "cancelling", "failed"] as const).map(
    (from): Row => ({
      row: "-",
      from,
      event: "engine gone",
      guard: "a stop under way fails by itself",
      to: from,
      actions: [],
      run: async (h) => h.machine.observeEngineGone(new Error("engine gone")),
    }),
  ),
  {
    row: "-",
    from: "cancelling",
    event: "stop never confirmed",
    guard: "-",
    to: "failed",
    actions: ["→failed"],
    run: async (h) => h.machine.abandon(S, new Error("busy")),
    check: (h) => expect(h.machine.get(S)).toMatchObject({ offer: null, error: new Error("busy") }),
  },
  ...(
    [
      ["engine gone", (h: Harness) => h.machine.observeEngineGone(new Error("engine gone"))],
      ["stop never confirmed", (h: Harness) => h.machine.abandon(S, new Error("busy"))],
    ] as const
  ).map(
    ([how, letGo]): Row => ({
      row: "-",
      from: "executing",
      event: `${how}, then dispose`,
      guard: "nothing is asked of the engine that let the task go",
      to: "none",
      actions: ["→failed", "→cancelled"],
      run: async (h) => {
        letGo(h);
        await h.machine.dispose();
      },
    }),
  ),
  ...(["completed", "cancelled", "failed"] as const).map(
    (from): Row => ({
      row: "-",
      from,
      event: "stop never confirmed",
      guard: "the task has ended",
      to: from,
      actions: [],
      run: async (h) => h.machine.abandon(S, new Error("busy")),
    }),
  ),
  // A turn the engine refused never ran: stopping it asks nothing of the engine (whose stop
  // would only fail to record a cancellation nobody needs), and a new task starts at once.
  ...(["failed, the engine refused the turn", "failed, the engine refused the continuation"] as const).flatMap(
    (from): Row[] => [
      {
        row: "-",
        from,
        event: "cancel",
        guard: "no turn of the task runs",
        to: "cancelled",
        actions: ["→cancelled"],
        run: (h) => h.machine.cancel(S),
      },
      {
        row: "-",
        from,
        event: "start again",
        guard: "no turn of the task runs",
        to: "evaluating",
        actions: ["→cancelled", "→evaluating", "→initializing", "start(none)", "→evaluating"],
        run: async (h) => {
          h.modes.start = "ok";
          await h.machine.cancel(S);
          await h.start();
        },
      },
    ],
  ),
  {
    row: "-",
    from: "failed, the send failed",
    event: "cancel",
    guard: "whether the engine took the turn is not known",
    to: "cancelled",
    actions: ["→cancelling", "stopAndWait", "→cancelled"],
    run: (h) => h.machine.cancel(S),
  },
  {
    row: "22+23",
    from: "waiting",
    event: "cancel",
    guard: "-",
    to: "cancelled",
    actions: ["→cancelling", "stopAndWait", "→cancelled"],
    run: (h) => h.machine.cancel(S),
  },
  {
    row: "22",
    from: "cancelling",
    event: "cancel again",
    guard: "a cancellation runs",
    to: "cancelling",
    actions: [],
    run: async (h) => {
      void h.machine.cancel(S);
    },
  },
  {
    row: "23",
    from: "cancelling",
    event: "stop fails",
    guard: "-",
    to: "failed",
    actions: ["→failed"],
    run: async (h) => h.hung.stopAndWait?.reject(new Error("still running")),
  },
  {
    row: "24",
    from: "executing",
    event: "dispose, stop fails",
    guard: "no expert",
    to: "failed",
    actions: ["→cancelling", "stopAndWait", "→failed"],
    run: (h) => {
      h.modes.stopAndWait = "fail";
      return h.machine.dispose();
    },
    // A task without an expert is not called an expert task.
    rejects: "stopAndWait failed",
  },
  {
    row: "24",
    from: "executing with an expert",
    event: "dispose, stop fails",
    guard: "-",
    to: "failed",
    actions: ["→cancelling", "stopAndWait", "→failed"],
    run: (h) => {
      h.modes.stopAndWait = "fail";
      return h.machine.dispose();
    },
    rejects: STOP_UNCONFIRMED,
  },
  {
    row: "24",
    from: "executing",
    event: "dispose",
    guard: "-",
    to: "none",
    actions: ["→cancelling", "stopAndWait", "→cancelled"],
    run: (h) => h.machine.dispose(),
  },
];

describe("expert turn machine", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each(rows)("row $row: $from --$event [$guard]--> $to", async (row) => {
    const h = harness();
    await setups[row.from]?.(h);
    expect(h.phase()).toBe(row.from.split(/[ ,]/)[0]);
    h.log.length = 0;
    const outcome = row.run(h).then(
      (answer) => ({ answer }),
      (error: unknown) => ({ error }),
    );
    await h.flush();
    const settled = await outcome;
    await h.flush();
    if (row.rejects) expect((settled as { error?: Error }).error?.message).toBe(row.rejects);
    else expect(settled).not.toHaveProperty("error", expect.objectContaining({ message: TASK_CANCELLED }));
    if ("answer" in row) expect(settled).toEqual({ answer: row.answer });
    expect(h.phase()).toBe(row.to);
    expect(h.log).toEqual(row.actions);
    row.check?.(h);
  });

  it("tells the decision's analytics with the offered expert and swallows their failure", async () => {
    const h = harness();
    h.port.decided = () => {
      throw new Error("analytics down");
    };
    await h.start();
    await h.machine.offer(S, "r1", recommendPpt, experts);
    await expect(h.machine.resolve(S, "r1", true, null)).resolves.toBe(true);
    expect(h.phase()).toBe("executing");
  });

  it("lets late answers of an old turn change nothing in the new one", async () => {
    const h = harness();
    h.modes.persistOffer = "hang";
    await h.start();
    void h.machine.offer(S, "r1", recommendPpt, experts);
    await h.flush();
    const late = h.hung.persistOffer;
    h.machine.observeAborted(S);
    h.modes.persistOffer = "ok";
    await h.start();
    late?.resolve();
    await h.flush();
    expect(h.machine.get(S)).toMatchObject({ phase: "evaluating", offer: null, logicalTurnId: "t5" });
  });

  it("never throws unexpectedly nor leaves two running turns, whatever the events", async () => {
    const KNOWN = [
      TASK_NOT_FINISHED,
      TASK_CANCELLED,
      SWITCH_PENDING,
      PROTOCOL_ERROR,
      STOP_UNCONFIRMED,
      "stopAndWait failed",
      "restart failed",
      "start failed",
      "persistOffer failed",
      "persistDecision failed",
      "expert_package_unavailable:no model",
    ];
    const event = fc.oneof(
      fc.record({ kind: fc.constant("start"), expert: fc.constantFrom(null, pptDesigner) }),
      fc.record({
        kind: fc.constant("offer"),
        text: fc.constantFrom(recommendPpt, switchToAnalyst, "<expert_call", "plain"),
      }),
      fc.record({ kind: fc.constant("resolve"), accepted: fc.boolean(), append: fc.boolean() }),
      fc.record({
        kind: fc.constantFrom("markExecuting", "complete", "protocolError", "observeAborted", "cancel", "dispose"),
      }),
      fc.record({ kind: fc.constant("time"), ms: fc.constantFrom(0, 1000, OFFER_OPEN_MS) }),
      fc.record({
        kind: fc.constant("mode"),
        op: fc.constantFrom<Op>("start", "restart", "prepare", "stopAndWait", "persistOffer", "persistDecision"),
        mode: fc.constantFrom<Mode>("ok", "fail", "unavailable", "refused"),
      }),
    );
    await fc.assert(
      fc.asyncProperty(fc.array(event, { maxLength: 25 }), async (events) => {
        const h = harness();
        const failures: unknown[] = [];
        const watch = (promise: Promise<unknown>) =>
          promise.catch((error: unknown) => {
            const messages = error instanceof AggregateError ? [error.message] : [(error as Error).message];
            if (!messages.every((m) => KNOWN.includes(m))) failures.push(error);
          });
        for (const e of events) {
          if (e.kind === "start") void watch(h.start(e.expert));
          else if (e.kind === "offer") void watch(h.machine.offer(S, `r${h.turns.length}`, e.text, experts));
          else if (e.kind === "resolve") {
            const requestId = h.machine.get(S)?.offer?.requestId ?? "none";
            void watch(h.machine.resolve(S, requestId, e.accepted, e.append ? [input("more")] : null));
          } else if (e.kind === "time") await vi.advanceTimersByTimeAsync(e.ms);
          else if (e.kind === "mode") h.modes[e.op] = e.mode;
          else if (e.kind === "cancel" || e.kind === "dispose") void watch(h.machine[e.kind](S));
          else h.machine[e.kind](S);
          await h.flush();
          const last = new Map<string, ExpertPhase>();
          for (const turn of h.turns) last.set(turn.logicalTurnId, turn.phase);
          const running = Array.from(last.values()).filter((p) => !["completed", "cancelled", "failed"].includes(p));
          expect(running.length).toBeLessThanOrEqual(1);
        }
        expect(failures).toEqual([]);
      }),
      { numRuns: 200 },
    );
  });
});
