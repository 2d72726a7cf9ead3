// One expert task per session: configure and submit the first turn, hold an offer open for the
// user, record the decision, continue under the decided expert and follow the task to its end.
// The machine talks to the world only through its port; every step after a wait checks that
// its turn is still the session's current one and gives up quietly otherwise.
import type { Expert } from "./expert-catalogue";
import {
  type ContinuationDecision,
  type ExpertQuestion,
  defaultPolicy,
  isRecommendable,
  type OfferKind,
  parseExpertCall,
  parseExpertQuestion,
  type QuestionForm,
  type RecommendationPolicy,
  type TaskInput,
} from "./expert-instructions";

export const OFFER_OPEN_MS = 30_000;

export const TASK_NOT_FINISHED = "当前任务尚未结束";
export const TASK_CANCELLED = "Expert task cancelled";
export const SUBMIT_UNCONFIRMED = "专家任务提交未得到确认";
export const SWITCH_PENDING = "请先处理专家切换选择";
export const TARGET_UNAVAILABLE = "目标专家已不可用";
export const RESTORE_INCOMPLETE = "专家选择恢复记录不完整";
export const PROTOCOL_ERROR = "专家推荐格式或时机不正确，任务未自动接续，请重试";
export const STOP_UNCONFIRMED = "专家任务停止未确认，不能切换运行时";

const PACKAGE_UNAVAILABLE_PREFIX = "expert_package_unavailable:";

export type ExpertPhase =
  | "evaluating"
  | "initializing"
  | "preparing"
  | "waiting"
  | "executing"
  | "completed"
  | "cancelling"
  | "cancelled"
  | "failed";

export type DecisionReason = "choice" | "timeout" | "append";

export interface ExpertTask {
  sessionId: string;
  logicalTurnId: string;
  inputs: TaskInput[];
}

export interface ExpertTurnOffer {
  requestId: string;
  question: ExpertQuestion;
  /** Milliseconds since 1970. */
  expiresAt: number;
  target: Expert;
}

export interface ExpertTurn extends ExpertTask {
  selected: Expert | null;
  actual: Expert | null;
  phase: ExpertPhase;
  offer: ExpertTurnOffer | null;
  error: unknown;
}

/** What the native history records of an offer. */
export interface OfferRecord {
  requestId: string;
  originalQuestion: string;
  kind: OfferKind;
  expiresAt: number;
  target: Expert;
  selected: Expert | null;
  inputs: TaskInput[];
}

export interface StoredDecision {
  accepted: boolean;
  appendedInputs?: TaskInput[] | null;
}

export interface RecordedChoice {
  offer: OfferRecord;
  decision: StoredDecision | null;
}

export interface ExpertTurnPort {
  /** Configures and submits the first turn; `onConfigured` runs between the two. */
  start(
    task: ExpertTask,
    expert: Expert | null,
    final: boolean,
    signal: AbortSignal,
    onConfigured: () => void,
  ): Promise<void>;
  /** Configures the final turn and submits the continuation. */
  restart(task: ExpertTask, expert: Expert | null, decision: ContinuationDecision, signal: AbortSignal): Promise<void>;
  prepare(expert: Expert, signal: AbortSignal): Promise<void>;
  stopAndWait(sessionId: string): Promise<unknown>;
  persistOffer(turn: ExpertTurn, offer: OfferRecord): Promise<unknown>;
  persistDecision(
    task: ExpertTask,
    requestId: string,
    accepted: boolean,
    appended: TaskInput[] | null,
  ): Promise<StoredDecision>;
  decided(turn: ExpertTurn, offer: ExpertTurnOffer, accepted: boolean, reason: DecisionReason): unknown;
  fallback(sessionId: string): void;
  changed(turn: ExpertTurn): void;
}

export class PackageUnavailableError extends Error {
  override name = "PackageUnavailableError";
}

/** A configuration failure of the native side, with the package-unavailable kind recognised. */
export function configurationFailure(error: unknown): unknown {
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return message.startsWith(PACKAGE_UNAVAILABLE_PREFIX) ? new PackageUnavailableError(message) : error;
}

/** The engine refused the task's turn: no turn of it runs, so a later stop has nothing to end. */
export class TurnRefusedError extends Error {
  override name = "TurnRefusedError";
}

export function cancelledError(): Error {
  const error = new Error(TASK_CANCELLED);
  error.name = "AbortError";
  return error;
}

export const isActivePhase = (phase: ExpertPhase) =>
  phase !== "completed" && phase !== "cancelled" && phase !== "failed";

interface Entry {
  turn: ExpertTurn;
  controller: AbortController;
  timer: ReturnType<typeof setTimeout> | null;
  candidate: Expert | null;
  restored: StoredDecision | null;
  cancellation: Promise<void> | null;
  /** The engine that ran the task is gone or never confirmed its stop: a later stop has nothing to ask it. */
  letGo: boolean;
}

const copyTurn = (turn: ExpertTurn): ExpertTurn => ({
  ...turn,
  inputs: [...turn.inputs],
  offer: turn.offer ? { ...turn.offer } : null,
});

const copyPolicy = (policy: RecommendationPolicy): RecommendationPolicy => ({
  ...policy,
  rejectedExpertIds: [...policy.rejectedExpertIds],
});

export type ExpertTurnMachine = ReturnType<typeof createExpertTurnMachine>;

export function createExpertTurnMachine(port: ExpertTurnPort, now: () => number = Date.now) {
  const entries = new Map<string, Entry>();
  const policies = new Map<string, RecommendationPolicy>();

  const publish = (entry: Entry) => port.changed(copyTurn(entry.turn));
  const isCurrent = (entry: Entry) => !entry.controller.signal.aborted && entries.get(entry.turn.sessionId) === entry;
  const taskOf = (entry: Entry): ExpertTask => ({
    sessionId: entry.turn.sessionId,
    logicalTurnId: entry.turn.logicalTurnId,
    inputs: [...entry.turn.inputs],
  });
  const clearTimer = (entry: Entry) => {
    if (entry.timer !== null) clearTimeout(entry.timer);
    entry.timer = null;
  };
  const setPhase = (entry: Entry, phase: ExpertPhase, changes: Partial<ExpertTurn> = {}) => {
    entry.turn = { ...entry.turn, ...changes, phase };
    publish(entry);
  };
  const fail = (entry: Entry, error: unknown) => {
    if (!isCurrent(entry)) return;
    clearTimer(entry);
    setPhase(entry, "failed", { error, offer: null });
  };
  const execute = (entry: Entry, expert: Expert | null) => setPhase(entry, "executing", { actual: expert });

  function begin(task: ExpertTask, selected: Expert | null, policy: RecommendationPolicy): Entry {
    const old = entries.get(task.sessionId);
    if (old && old.turn.phase !== "completed" && old.turn.phase !== "cancelled") throw new Error(TASK_NOT_FINISHED);
    if (old) {
      clearTimer(old);
      old.controller.abort();
    }
    policies.set(task.sessionId, copyPolicy(policy));
    const entry: Entry = {
      turn: {
        ...task,
        inputs: [...task.inputs],
        selected,
        actual: null,
        phase: "evaluating",
        offer: null,
        error: null,
      },
      controller: new AbortController(),
      timer: null,
      candidate: null,
      restored: null,
      cancellation: null,
      letGo: false,
    };
    entries.set(task.sessionId, entry);
    publish(entry);
    return entry;
  }

  function openOffer(entry: Entry, offer: ExpertTurnOffer) {
    const { sessionId } = entry.turn;
    entry.timer = setTimeout(
      () => void resolve(sessionId, offer.requestId, false, null).catch(() => {}),
      Math.max(0, offer.expiresAt - now()),
    );
    setPhase(entry, "waiting", { offer });
  }

  async function start(task: ExpertTask, selected: Expert | null, policy: RecommendationPolicy): Promise<void> {
    const entry = begin(task, null, policy);
    const { signal } = entry.controller;
    const { sessionId } = task;
    setPhase(entry, "initializing");
    let expert = selected;
    let fallback = false;
    const fallBack = () => {
      expert = null;
      fallback = true;
      entry.turn = { ...entry.turn, selected: null };
      port.fallback(sessionId);
    };
    const onConfigured = () => {
      if (!isCurrent(entry)) return;
      if (fallback) execute(entry, null);
      else setPhase(entry, "evaluating");
    };
    try {
      if (expert) {
        try {
          await port.prepare(expert, signal);
        } catch {
          if (isCurrent(entry)) fallBack();
        }
      }
      if (!isCurrent(entry)) throw cancelledError();
      entry.turn = { ...entry.turn, selected: expert };
      try {
        await port.start(taskOf(entry), expert, fallback, signal, onConfigured);
      } catch (error) {
        if (!(error instanceof PackageUnavailableError && expert && isCurrent(entry))) throw error;
        fallBack();
        await port.start(taskOf(entry), null, true, signal, onConfigured);
      }
    } catch (error) {
      if (!isCurrent(entry)) throw cancelledError();
      fail(entry, error);
      if (error instanceof TurnRefusedError) entry.letGo = true;
      throw error;
    }
  }

  async function offer(
    sessionId: string,
    requestId: string,
    reply: string | QuestionForm[],
    experts: readonly Expert[],
  ): Promise<boolean> {
    const entry = entries.get(sessionId);
    if (!entry || entry.turn.phase !== "evaluating") return false;
    const selectedId = entry.turn.selected?.id ?? null;
    const ids = experts.map((expert) => expert.id);
    const question =
      typeof reply === "string" ? parseExpertCall(reply, selectedId, ids) : parseExpertQuestion(reply, ids);
    if (!question || (question.kind === "switch") !== (selectedId !== null) || question.expertId === selectedId) {
      return false;
    }
    if (question.kind === "recommend" && !isRecommendable(policy(sessionId), question.expertId)) return false;
    const target = experts.find((expert) => expert.id === question.expertId);
    if (!target) return false;
    const candidate = { ...target };
    const opened: ExpertTurnOffer = { requestId, question, expiresAt: now() + OFFER_OPEN_MS, target: candidate };
    entry.candidate = candidate;
    setPhase(entry, "preparing");
    try {
      await port.persistOffer(copyTurn(entry.turn), {
        requestId,
        originalQuestion: question.originalQuestion,
        kind: question.kind,
        expiresAt: opened.expiresAt,
        target: candidate,
        selected: entry.turn.selected,
        inputs: [...entry.turn.inputs],
      });
    } catch (error) {
      if (!isCurrent(entry)) return false;
      fail(entry, error);
      throw error;
    }
    if (!isCurrent(entry)) return false;
    openOffer(entry, opened);
    return true;
  }

  async function resolve(
    sessionId: string,
    requestId: string,
    accepted: boolean,
    appended: TaskInput[] | null,
  ): Promise<boolean> {
    const entry = entries.get(sessionId);
    const open = entry?.turn.offer;
    if (!entry || entry.turn.phase !== "waiting" || !open || open.requestId !== requestId) return false;
    const { signal } = entry.controller;
    let reason: DecisionReason = appended?.length ? "append" : now() >= open.expiresAt ? "timeout" : "choice";
    const restored = entry.restored;
    if (restored) {
      accepted = restored.accepted;
      appended = restored.appendedInputs ?? null;
    }
    const appending = (appended?.length ?? 0) > 0;
    if (appending && open.question.kind === "switch") throw new Error(SWITCH_PENDING);
    if (!restored && (appending || reason === "timeout")) accepted = false;
    clearTimer(entry);
    setPhase(entry, "preparing", { offer: null });
    try {
      if (restored) {
        entry.restored = null;
      } else {
        const stored = await port.persistDecision(taskOf(entry), requestId, accepted, appending ? appended : null);
        if (!isCurrent(entry)) return false;
        if (accepted && !stored.accepted && !appending) reason = "timeout";
        accepted = stored.accepted;
        try {
          void Promise.resolve(port.decided(copyTurn(entry.turn), open, accepted, reason)).catch(() => {});
        } catch {
          // analytics never stop a task
        }
      }
      let expert = accepted ? entry.candidate : entry.turn.selected;
      if (accepted) {
        try {
          if (!expert) throw new Error(TARGET_UNAVAILABLE);
          await port.prepare(expert, signal);
        } catch {
          if (!isCurrent(entry)) return false;
          expert = null;
          port.fallback(sessionId);
        }
      }
      if (appending && appended) entry.turn = { ...entry.turn, inputs: [...entry.turn.inputs, ...appended] };
      const decision: ContinuationDecision = accepted ? (expert ? "accepted" : "fallback") : "declined";
      try {
        await port.restart(taskOf(entry), expert, decision, signal);
      } catch (error) {
        if (!(error instanceof PackageUnavailableError && expert && isCurrent(entry))) throw error;
        expert = null;
        port.fallback(sessionId);
        await port.restart(taskOf(entry), null, accepted ? "fallback" : "declined", signal);
      }
      if (!isCurrent(entry)) return false;
      execute(entry, expert);
      return true;
    } catch (error) {
      if (!isCurrent(entry)) return false;
      fail(entry, error);
      if (error instanceof TurnRefusedError) entry.letGo = true;
      throw error;
    }
  }

  async function restoreChoice(
    sessionId: string,
    logicalTurnId: string,
    choice: RecordedChoice,
    policyOfSession: RecommendationPolicy,
  ): Promise<boolean> {
    const record = choice.offer;
    const selectedId = record.selected?.id ?? null;
    const allowed = [record.target.id];
    const question =
      parseExpertCall(record.originalQuestion, selectedId, allowed) ??
      parseExpertQuestion(
        [
          {
            header: "专家",
            question: record.originalQuestion,
            multiSelect: false,
            options: [
              { label: "接受", description: "" },
              { label: "拒绝", description: "" },
            ],
          },
        ],
        allowed,
      );
    if (
      !question ||
      question.kind !== record.kind ||
      (question.kind === "switch") !== (selectedId !== null) ||
      question.expertId === selectedId ||
      !Number.isSafeInteger(record.expiresAt) ||
      record.expiresAt <= 0 ||
      record.inputs.length === 0
    ) {
      throw new Error(RESTORE_INCOMPLETE);
    }
    const entry = begin({ sessionId, logicalTurnId, inputs: record.inputs }, record.selected, policyOfSession);
    entry.candidate = { ...record.target };
    entry.restored = choice.decision;
    const opened: ExpertTurnOffer = {
      requestId: record.requestId,
      question,
      expiresAt: record.expiresAt,
      target: entry.candidate,
    };
    if (choice.decision || now() >= record.expiresAt) {
      entry.turn = { ...entry.turn, phase: "waiting", offer: opened };
      return resolve(sessionId, record.requestId, choice.decision?.accepted ?? false, null);
    }
    openOffer(entry, opened);
    return true;
  }

  function markExecuting(sessionId: string) {
    const entry = entries.get(sessionId);
    if (entry?.turn.phase === "evaluating") execute(entry, entry.turn.selected);
  }

  function complete(sessionId: string) {
    const entry = entries.get(sessionId);
    if (!entry) return;
    if (entry.turn.phase === "evaluating") setPhase(entry, "completed", { actual: entry.turn.selected });
    else if (entry.turn.phase === "executing") setPhase(entry, "completed");
  }

  function protocolError(sessionId: string) {
    const entry = entries.get(sessionId);
    if (entry && isActivePhase(entry.turn.phase) && entry.turn.phase !== "cancelling") {
      fail(entry, new Error(PROTOCOL_ERROR));
    }
  }

  function observeAborted(sessionId: string) {
    const entry = entries.get(sessionId);
    if (!entry) return;
    const { phase } = entry.turn;
    if (phase === "completed" || phase === "cancelled" || phase === "cancelling") return;
    entry.controller.abort();
    clearTimer(entry);
    setPhase(entry, "cancelled", { offer: null });
  }

  /** The engine is gone: every task still under way fails with `error`; a stop under way fails by itself. */
  function observeEngineGone(error: unknown) {
    for (const entry of entries.values()) {
      if (isActivePhase(entry.turn.phase) && entry.turn.phase !== "cancelling") {
        fail(entry, error);
        entry.letGo = true;
      }
    }
  }

  /** A stop the engine never confirmed: the task is let go as failed, whatever its stop still answers. */
  function abandon(sessionId: string, error: unknown) {
    const entry = entries.get(sessionId);
    if (!entry) return;
    if (entry.turn.phase === "failed") entry.letGo = true;
    if (!isActivePhase(entry.turn.phase)) return;
    entry.controller.abort();
    clearTimer(entry);
    entry.letGo = true;
    setPhase(entry, "failed", { offer: null, error });
  }

  function cancel(sessionId: string): Promise<void> {
    const entry = entries.get(sessionId);
    if (!entry) return Promise.resolve();
    if (entry.letGo && entry.turn.phase === "failed") {
      // Asking the engine again would only wait on an engine that does not answer.
      setPhase(entry, "cancelled");
      return Promise.resolve();
    }
    if (entry.cancellation) return entry.cancellation;
    if (entry.turn.phase === "completed" || entry.turn.phase === "cancelled") return Promise.resolve();
    entry.controller.abort();
    clearTimer(entry);
    setPhase(entry, "cancelling", { offer: null });
    const cancellation = (async () => {
      await Promise.resolve();
      try {
        await port.stopAndWait(sessionId);
        if (entry.turn.phase === "cancelling") setPhase(entry, "cancelled");
      } catch (error) {
        // A task let go meanwhile keeps the end it was given.
        if (entry.turn.phase === "cancelling") setPhase(entry, "failed", { error });
        throw error;
      } finally {
        entry.cancellation = null;
      }
    })();
    entry.cancellation = cancellation;
    return cancellation;
  }

  async function dispose(): Promise<void> {
    const sessions = Array.from(entries.keys());
    const results = await Promise.allSettled(sessions.map((sessionId) => cancel(sessionId)));
    const failed = sessions.filter((_, index) => results[index]?.status === "rejected");
    const failures = results.flatMap((result) => (result.status === "rejected" ? [result.reason] : []));
    if (failures.length > 0) {
      // A task that ran without an expert is not called an expert task: its stop's own failure is told.
      const withExpert = failed.some((sessionId) => {
        const turn = entries.get(sessionId)?.turn;
        return !!turn && (turn.selected !== null || turn.actual !== null);
      });
      const first: unknown = failures[0];
      const message = withExpert ? STOP_UNCONFIRMED : first instanceof Error ? first.message : String(first);
      throw new AggregateError(failures, message);
    }
    entries.clear();
    policies.clear();
  }

  function get(sessionId: string): ExpertTurn | null {
    const entry = entries.get(sessionId);
    return entry ? copyTurn(entry.turn) : null;
  }

  function policy(sessionId: string): RecommendationPolicy {
    const stored = policies.get(sessionId);
    return stored ? copyPolicy(stored) : defaultPolicy();
  }

  return {
    start,
    restoreChoice,
    offer,
    resolve,
    markExecuting,
    complete,
    protocolError,
    observeAborted,
    observeEngineGone,
    abandon,
    cancel,
    dispose,
    get,
    policy,
  };
}
