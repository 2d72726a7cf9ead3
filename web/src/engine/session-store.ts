// The page's view of the engine's sessions: the session list, each session's turn state, the
// selected session's messages and todos, and the engine's pending requests. It applies the
// client's record stream to them, one record at a time in arrival order.
import { type Accessor, batch, createEffect, createSignal, on, onCleanup } from "solid-js";
import { $RAW, createStore, reconcile, unwrap } from "solid-js/store";
import { track } from "../analytics/analytics";
import {
  ENGINE_BUSY,
  ENGINE_CHECK_FAILED,
  ENGINE_DISCONNECTED,
  isSensitiveContent,
  engineHealthText,
  HISTORY_FAILED,
  historyFailureText,
} from "../errors/error-text";
import { notifyDesktop } from "../notifications/notification-gate";
import { errorText } from "../shell/bridge";
import {
  type EngineClient,
  type EngineResult,
  type HealthReport,
  type SessionRecord,
  sessionDirectory,
  unwrapResult,
} from "./engine-client";
import { createRequestMemory } from "../conversation/request-memory";
import type { EngineRecovery } from "./engine-recovery";
import { createCoalescedRun } from "./coalesced-run";
import { nativeRequestId } from "./permission-request";
import { endUnfinishedSteps, hasUnfinishedSteps } from "./unfinished-steps";
import { type ExecutionTracker, executionTracker } from "./execution-tracker";
import type { ConversationMessage, MessagePart, PermissionRequest, TodoItem, UiEvent } from "./message-model";
import { redactedText } from "./redacted-text";

export type SessionRunStatus = "running" | "idle";
export type PendingPermission = PermissionRequest & { receivedAt: number };
/** Whether the engine took an answer; when not, the text of the failure. */
export type AnswerOutcome = { ok: true } | { ok: false; error: string };

export const HEALTH_TIMEOUT_MS = 3000;
export const HISTORY_TIMEOUT_MS = 12000;
/** How many times an opened session's history is read while its messages keep arriving meanwhile. */
export const HISTORY_READS = 3;
export const TODO_TIMEOUT_MS = 8000;
export const PERMISSION_LIST_TIMEOUT_MS = 6000;
/** How long a running turn may go without any word from the engine before the engine's health is asked. */
export const STALL_LIMIT_MS = 90_000;
const STALL_CHECK_EVERY_MS = 15_000;

export const TEXTS = {
  healthFailed: ENGINE_CHECK_FAILED,
  disconnected: ENGINE_DISCONNECTED,
  busy: ENGINE_BUSY,
  listFailed: "加载会话列表失败",
  refreshFailed: "刷新权限请求失败",
  historyFailed: HISTORY_FAILED,
  aborted: "Velquor的回复已被终止，点击即可查看",
  approvalTitle: "前往应用",
  approval: "请前往Velquor应用内确认本次操作",
  failed: "Velquor未能完成本次任务，点击查看详情",
  answered: "Velquor已为您生成回答，点击即可查看",
} as const;

export class TimeoutError extends Error {}

/** The value of a promise, or a failure "Timed out waiting for <label>" after `ms`. */
export function withTimeout<T>(promise: Promise<T>, ms: number, label: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new TimeoutError(`Timed out waiting for ${label}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

function randomBase36(length: number): string {
  let out = "";
  while (out.length < length) out += Math.random().toString(36).slice(2);
  return out.slice(0, length);
}

export interface SessionStoreOptions {
  client: Accessor<EngineClient | null | unknown>;
  selectedSessionId: Accessor<string | null>;
  setSelectedSessionId: (id: string | null) => void;
  setError: (error: string | null) => void;
  onSessionDeleted?: (sessionId: string) => void;
  onDirectoryFilesChanged?: () => void;
  /** Where an engine found gone or wedged is marked, so that the next send starts it again. */
  recovery?: Pick<EngineRecovery, "markUnusable" | "isUnusable"> & Partial<Pick<EngineRecovery, "onEngineEnded">>;
  tracker?: ExecutionTracker;
}

interface StoreState {
  statuses: Record<string, SessionRunStatus>;
  messages: ConversationMessage[];
  todos: TodoItem[];
  pending: PendingPermission[];
}

function isClient(value: unknown): value is EngineClient {
  return typeof value === "object" && value !== null && "session" in value && "event" in value;
}

/**
 * A list of plain messages made here (none of them read out of a store), marked so that the store
 * takes it as it is: the store otherwise walks every message, part and member of a list it is
 * given, looking for wrapped values to unwrap, and a conversation of thousands of messages would
 * pay for that walk each time a message is added.
 */
function plainList(list: ConversationMessage[]): ConversationMessage[] {
  Object.defineProperty(list, $RAW, { value: list, configurable: true });
  return list;
}

function lastUser(messages: ConversationMessage[]): number {
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i]?.info.role === "user") return i;
  return -1;
}

/**
 * The session list after a listing: the listed sessions in the listing's order, then the known
 * ones the engine does not list yet that the page made (optimistic). A listed session the page
 * already knows keeps the later of the two last-user-message times and of the two update times
 * (each falling back to its creation time), so what the page noted of a send or a turn stays
 * until the engine's listing catches up; a record that comes out equal is kept as it was.
 */
export function mergeListing(
  current: readonly SessionRecord[],
  listed: readonly SessionRecord[],
  optimistic: ReadonlySet<string>,
): SessionRecord[] {
  const known = new Map(current.map((record) => [record.id, record]));
  const listedIds = new Set(listed.map((record) => record.id));
  const merged = listed.map((record) => {
    const old = known.get(record.id);
    if (!old) return record;
    const lastUserMessageAt =
      old.lastUserMessageAt === null
        ? record.lastUserMessageAt
        : record.lastUserMessageAt === null
          ? old.lastUserMessageAt
          : Math.max(old.lastUserMessageAt, record.lastUserMessageAt);
    const updated = Math.max(old.time.updated ?? old.time.created, record.time.updated ?? record.time.created);
    const next = { ...record, lastUserMessageAt, time: { ...record.time, updated } };
    return sameRecord(old, next) ? old : next;
  });
  const kept = current.filter((record) => !listedIds.has(record.id) && optimistic.has(record.id));
  return [...merged, ...kept];
}

function sameRecord(a: SessionRecord, b: SessionRecord): boolean {
  return (
    a.id === b.id &&
    a.directory === b.directory &&
    a.workspacePath === b.workspacePath &&
    a.title === b.title &&
    a.lastUserMessageAt === b.lastUserMessageAt &&
    a.time.created === b.time.created &&
    a.time.updated === b.time.updated
  );
}

export function createSessionStore(options: SessionStoreOptions) {
  const tracker = options.tracker ?? executionTracker;
  const [state, setStoreState] = createStore<StoreState>({
    statuses: {},
    messages: [],
    todos: [],
    pending: [],
  });
  // The session list is a plain value, replaced as a whole on every change: the list's readers go
  // through all of it anyway (order, groups), and plain records cost them no tracking per field.
  const [sessionList, setSessionList] = createSignal<readonly SessionRecord[]>([]);
  // Counts every change of the messages: a reader of the whole conversation watches it and reads
  // the plain messages, instead of reading every message and part through the store.
  const [messagesVersion, setMessagesVersion] = createSignal(0);
  const setState = ((...args: unknown[]) => {
    (setStoreState as (...given: unknown[]) => void)(...args);
    if (args[0] === "messages") setMessagesVersion((version) => version + 1);
  }) as typeof setStoreState;
  const [replyBusy, setReplyBusy] = createSignal(false);
  const [loadedClient, setLoadedClient] = createSignal<unknown>(null);
  // What is remembered of the requests while they wait, wherever the person goes meanwhile.
  const requestMemory = createRequestMemory();
  const dismissed = new Set<string>();
  // Requests whose answer the engine took (ids are the engine's, so forgotten with its state).
  const answered = new Set<string>();
  const optimistic = new Set<string>();
  // Sessions removed while a listing runs: the listing may still hold them.
  const removedDuringListing = new Set<string>();
  let listingsRunning = 0;
  let selectionGeneration = 0;
  // Kept message events of the selected session so far: the history read replaces what those
  // that arrive during the read showed, so the history is read again after them.
  let selectedMessageEvents = 0;
  let disposed = false;
  const roundCallbacks = new Set<(sessionId: string) => void>();
  let lastStatuses: Record<string, SessionRunStatus> = {};
  // Called with a session id when that session's turn ended, without one when every turn ended.
  let onSessionIdle: ((sessionId?: string) => void) | undefined;
  // The engine whose end was taken in: it ends once, whoever finds it gone first.
  let endedEngine: EngineClient | null = null;
  // Turns that already ended, so that a second end of the same turn adds nothing.
  const endedTurns = new Set<string>();

  /** Where the message `id` is in the list; read from the end, where the messages that change are. */
  const plainMessageIndex = (id: string): number => {
    const list = unwrap(state.messages);
    for (let i = list.length - 1; i >= 0; i--) if (list[i]?.info.id === id) return i;
    return -1;
  };

  const currentClient = (): EngineClient | null => {
    const value = options.client();
    return isClient(value) ? value : null;
  };

  const report = (error: unknown, fallback?: string) => {
    const text = error instanceof Error ? error.message : (fallback ?? "Unknown error");
    if (text) options.setError(text);
  };

  // ---- statuses and round completion ----

  const setStatus = (sessionId: string, status: SessionRunStatus) => {
    setState("statuses", sessionId, status);
    // However a turn ends, nothing in it still says it is running.
    if (status === "idle" && sessionId === options.selectedSessionId()) endShownSteps(sessionId);
    const previous = lastStatuses[sessionId];
    lastStatuses = { ...lastStatuses, [sessionId]: status };
    if (previous === "running" && status === "idle") {
      for (const callback of Array.from(roundCallbacks)) {
        try {
          callback(sessionId);
        } catch (error) {
          console.error("[session] round completion callback failed", error);
        }
      }
    }
  };

  /** Ends the steps the shown conversation of `sessionId` still marks as running. */
  const endShownSteps = (sessionId: string) => {
    state.messages.forEach((message, index) => {
      if (message.info.sessionID !== sessionId || !hasUnfinishedSteps(message)) return;
      setState("messages", index, "parts", (parts) => endUnfinishedSteps(parts));
    });
  };

  /**
   * Ends, in one step, everything the page keeps of an engine that went away: it died, was found
   * wedged, or was stopped or replaced. Every turn it ran ends (its execution reported as failed;
   * with `notice`, as a turn cut off, in the words of a gone engine), the requests it asked can no
   * longer be answered (each task shows its own as ended where it was asked), nothing remembered
   * of them stays, and no reply the page expects of it will come. `generation` names the engine
   * when the program did; a request of another engine is not this one's to end.
   */
  const endEngine = (how: { notice: boolean; generation?: number }) => {
    const engine = currentClient();
    if (engine !== null && engine === endedEngine) return;
    endedEngine = engine;
    batch(() => {
      for (const [sessionId, status] of Object.entries(state.statuses)) {
        if (status !== "running") continue;
        if (how.notice) {
          handleIdle({ sessionID: sessionId, error: ENGINE_DISCONNECTED });
        } else {
          tracker.finishExecution(sessionId, "failed", undefined);
          setStatus(sessionId, "idle");
        }
      }
      const ofGone = (request: PendingPermission) =>
        how.generation === undefined || nativeRequestId(request.id)?.generation === how.generation;
      // The shown task's requests stand where they were asked; the program keeps what it showed
      // in each task's history, which shows them so wherever a task is opened.
      const selected = options.selectedSessionId();
      for (const request of state.pending) {
        if (!ofGone(request)) continue;
        dismissed.add(request.id);
        if (request.sessionID !== selected) continue;
        if (request.request_type === "user_input") userInputSummary(request, {}, true);
        else approvalSummary(request, "expired");
      }
      setState("pending", (list) => list.filter((request) => !ofGone(request)));
      requestMemory.end();
    });
    turnEnded();
  };
  /** The lifecycle stopped the engine (to stop, or to start another): its turns end with it. */
  const endTurnsOfGoneEngine = () => endEngine({ notice: false });

  const clearConversationState = () => {
    batch(() => {
      setState("messages", []);
      setState("todos", []);
      setState("pending", []);
      setState("statuses", reconcile({}));
    });
    lastStatuses = {};
    endedTurns.clear();
    answered.clear();
  };

  // ---- sessions ----

  /** A deleted session leaves the list, the view and whatever the page keeps for it. */
  const removeSession = (sessionId: string) => {
    if (listingsRunning > 0) removedDuringListing.add(sessionId);
    setSessionList((list) => list.filter((s) => s.id !== sessionId));
    if (options.selectedSessionId() === sessionId) options.setSelectedSessionId(null);
    options.onSessionDeleted?.(sessionId);
  };

  /** Changes one session's record: a new record in its place, the others kept as they are. */
  const touchSession = (sessionId: string, changes: (record: SessionRecord) => void) => {
    setSessionList((list) => {
      const index = list.findIndex((record) => record.id === sessionId);
      const old = list[index];
      if (!old) return list;
      const record = { ...old, time: { ...old.time } };
      changes(record);
      const next = list.slice();
      next[index] = record;
      return next;
    });
  };

  /** One listing of `client`'s sessions, merged into the list (below). */
  async function listSessions(client: EngineClient): Promise<void> {
    if (currentClient() !== client) return;
    listingsRunning += 1;
    try {
      const listed = unwrapResult(await client.session.list());
      if (currentClient() !== client) return;
      const fresh = listed.filter((record) => !removedDuringListing.has(record.id));
      for (const record of fresh) optimistic.delete(record.id);
      setSessionList((current) => mergeListing(current, fresh, optimistic));
      setLoadedClient(() => client);
    } catch (error) {
      if (currentClient() === client) report(error, TEXTS.listFailed);
    } finally {
      listingsRunning -= 1;
      if (listingsRunning === 0) removedDuringListing.clear();
    }
  }
  const coalescedListing = createCoalescedRun(listSessions);

  /**
   * Lists the sessions again. One listing runs at a time: asked for while one runs, the answer
   * is one more listing after it, shared by everything asked for meanwhile.
   */
  function loadSessions(): Promise<void> {
    const client = currentClient();
    return client ? coalescedListing(client) : Promise.resolve();
  }

  function upsertOptimisticSession(record: SessionRecord) {
    optimistic.add(record.id);
    setSessionList((list) => {
      const index = list.findIndex((s) => s.id === record.id);
      if (index < 0) return [record, ...list];
      const old = list[index] as SessionRecord;
      const lastUserMessageAt = Math.max(old.lastUserMessageAt ?? -Infinity, record.lastUserMessageAt ?? -Infinity);
      const next = list.slice();
      next[index] = { ...record, lastUserMessageAt: Number.isFinite(lastUserMessageAt) ? lastUserMessageAt : null };
      return next;
    });
  }

  // ---- pending requests ----

  async function refreshPendingPermissions(guard: () => boolean = () => true, timeoutMs?: number): Promise<void> {
    const client = currentClient();
    if (!client) return;
    try {
      const call = client.permission.list();
      const listed = unwrapResult(timeoutMs ? await withTimeout(call, timeoutMs, "permission.list") : await call);
      if (disposed || currentClient() !== client || !guard()) return;
      const listedIds = new Set(listed.map((request) => request.id));
      for (const id of Array.from(dismissed)) if (!listedIds.has(id)) dismissed.delete(id);
      const previous = new Map(state.pending.map((request) => [request.id, request.receivedAt]));
      const now = Date.now();
      setState(
        "pending",
        listed
          .filter((request) => !dismissed.has(request.id))
          .map((request) => ({ ...request, receivedAt: previous.get(request.id) ?? now })),
      );
    } catch (error) {
      if (disposed || currentClient() !== client || !guard()) return;
      if (timeoutMs) throw error;
      report(error, TEXTS.refreshFailed);
    }
  }

  // ---- opening a session ----

  /**
   * What the engine's health tells a user opening a task: null for a healthy engine, else the
   * red line's text. It never keeps the task from opening, since its history is on disk; an
   * engine that is gone is marked, so that the next send starts it again.
   */
  async function engineTrouble(client: EngineClient): Promise<string | null> {
    if (options.recovery?.isUnusable()) return TEXTS.disconnected;
    for (let attempt = 1; attempt <= 2; attempt++) {
      let health: HealthReport;
      try {
        health = unwrapResult(await withTimeout(client.global.health(), HEALTH_TIMEOUT_MS, "health"));
      } catch (error) {
        console.warn("[session] health check failed", attempt, errorText(error));
        if (!(error instanceof TimeoutError)) return TEXTS.healthFailed;
        health = { healthy: false, version: "morvanta-native", reason: "busy" };
      }
      if (health.healthy) return null;
      if (health.reason === "error") return TEXTS.healthFailed;
      if (health.reason !== "busy") {
        options.recovery?.markUnusable();
        return TEXTS.disconnected;
      }
    }
    return TEXTS.busy;
  }

  async function selectSession(sessionId: string): Promise<void> {
    const client = currentClient();
    if (!client) return;
    const generation = ++selectionGeneration;
    const current = () =>
      !disposed &&
      generation === selectionGeneration &&
      currentClient() === client &&
      options.selectedSessionId() === sessionId;
    batch(() => {
      options.setSelectedSessionId(sessionId);
      setState("messages", []);
      setState("todos", []);
      options.setError(null);
    });
    // The engine's health is asked beside the history, which is read from disk without it.
    const trouble = engineTrouble(client);
    const readHistory = async () => {
      const eventsBefore = selectedMessageEvents;
      const messages = unwrapResult(
        await withTimeout(client.session.messages({ sessionID: sessionId }), HISTORY_TIMEOUT_MS, "session.messages"),
      );
      if (!current()) return false;
      const directory = sessionDirectory(sessionId);
      batch(() => {
        setState(
          "messages",
          plainList(messages.map((message) => ({ info: message.info, parts: message.parts ?? [] }))),
        );
        if (directory) touchSession(sessionId, (record) => (record.directory = directory));
      });
      // Events that arrived during the read are on disk by now (the engine writes what it keeps
      // before it sends it): the next read shows them.
      return selectedMessageEvents !== eventsBefore;
    };
    try {
      if (await readHistory()) {
        // A later read that fails leaves the one shown.
        for (let read = 1; read < HISTORY_READS; read++) if (!(await readHistory().catch(() => false))) break;
      }
      if (!current()) return;
    } catch (error) {
      if (!current()) return;
      options.setError(historyFailureText(error instanceof Error ? error.message : ""));
      throw error;
    }
    try {
      const todos = unwrapResult(
        await withTimeout(client.session.todo({ sessionID: sessionId }), TODO_TIMEOUT_MS, "session.todo"),
      );
      if (current()) setState("todos", todos);
    } catch {
      if (current()) setState("todos", []);
    }
    const troubleText = await trouble;
    if (troubleText !== null && current()) options.setError(troubleText);
    await refreshPendingPermissions(current, PERMISSION_LIST_TIMEOUT_MS).catch(() => {});
  }

  // ---- summaries and answers ----

  const placeSummary = (
    sessionId: string,
    part: Omit<MessagePart, "sessionID" | "messageID">,
    fallbackMessageId: string,
    endsBefore: ReadonlyArray<MessagePart["type"]> = ["abort-summary"],
  ) => {
    if (options.selectedSessionId() !== sessionId) return;
    if (state.messages.some((m) => m.parts.some((p) => p.id === part.id))) return;
    // The decision belongs to the turn under way: the session's last message when that is the
    // agent's. A history loaded while the turn waited ends with the user's prompt (the agent has
    // said nothing yet in this turn), and the decision then starts the turn's answer below it,
    // where the history shows it after a restart, not inside an earlier turn's answer.
    let index = -1;
    for (let i = state.messages.length - 1; i >= 0; i--) {
      const message = state.messages[i] as ConversationMessage;
      if (message.info.sessionID !== sessionId) continue;
      if (message.info.role === "assistant") index = i;
      break;
    }
    // A request of a turn that ended without its answer (its engine went away) belongs to that
    // turn, which later turns may follow: the last answer that ends with such a notice.
    if (endsBefore === EXPIRED_ENDS_BEFORE) {
      for (let i = state.messages.length - 1; i >= 0; i--) {
        const message = state.messages[i] as ConversationMessage;
        if (message.info.sessionID !== sessionId || message.info.role !== "assistant") continue;
        if (!message.parts.some((p) => endsBefore.includes(p.type))) continue;
        index = i;
        break;
      }
    }
    if (index < 0) {
      const full = { ...part, sessionID: sessionId, messageID: fallbackMessageId } as MessagePart;
      setState("messages", (list) => [
        ...list,
        {
          info: { id: fallbackMessageId, sessionID: sessionId, role: "assistant", time: { created: Date.now() } },
          parts: [full],
        },
      ]);
      return;
    }
    const message = state.messages[index] as ConversationMessage;
    const full = { ...part, sessionID: sessionId, messageID: message.info.id } as MessagePart;
    const endAt = message.parts.findIndex((p) => endsBefore.includes(p.type));
    setState("messages", index, "parts", (parts) =>
      endAt < 0 ? [...parts, full] : [...parts.slice(0, endAt), full, ...parts.slice(endAt)],
    );
  };

  const removeSummary = (partId: string, createdMessageId: string) => {
    setState("messages", (list) =>
      list.flatMap((message) => {
        if (!message.parts.some((p) => p.id === partId)) return [message];
        const parts = message.parts.filter((p) => p.id !== partId);
        if (parts.length === 0 && message.info.id === createdMessageId) return [];
        return [{ ...message, parts }];
      }),
    );
  };

  // A request left unanswered by an engine that went away stands before the notice that ended
  // its turn, where it was asked.
  const EXPIRED_ENDS_BEFORE: ReadonlyArray<MessagePart["type"]> = ["abort-summary", "error"];

  const approvalSummary = (request: PendingPermission, decision: "approved" | "denied" | "expired") => {
    if (request.request_type === "user_input") return;
    placeSummary(
      request.sessionID,
      {
        id: `approval-summary-part-${request.id}`,
        type: "approval-summary",
        approval_summary: { request, decision, content: request.permission },
      } as Omit<MessagePart, "sessionID" | "messageID">,
      `approval-summary-${request.id}`,
      decision === "expired" ? EXPIRED_ENDS_BEFORE : undefined,
    );
  };

  const userInputSummary = (request: PendingPermission, answers: Record<string, string>, isExpired = false) => {
    if (request.request_type !== "user_input") return;
    placeSummary(
      request.sessionID,
      {
        id: `user-input-summary-part-${request.id}`,
        type: "user-input-summary",
        user_input_summary: {
          questions: request.request.questions,
          answers,
          ...(isExpired ? { expired: true } : {}),
        },
      } as Omit<MessagePart, "sessionID" | "messageID">,
      `user-input-summary-${request.id}`,
      isExpired ? EXPIRED_ENDS_BEFORE : undefined,
    );
  };

  // Answers go to the engine one at a time, in the order given; one that arrives while
  // another is on its way waits for it instead of being dropped.
  let answerChain: Promise<unknown> = Promise.resolve();
  let answersInFlight = 0;
  function enqueueAnswer(run: () => Promise<AnswerOutcome>): Promise<AnswerOutcome> {
    answersInFlight += 1;
    setReplyBusy(true);
    const next = answerChain.then(run).finally(() => {
      answersInFlight -= 1;
      if (answersInFlight === 0) setReplyBusy(false);
    });
    answerChain = next.catch(() => {});
    return next;
  }

  const failedAnswer = (error: unknown): AnswerOutcome => {
    report(error);
    return { ok: false, error: error instanceof Error ? error.message : "Unknown error" };
  };

  /** Marks an answered request, so that a listing made before the engine forgot it does not bring it back. */
  const markAnswered = (requestId: string) => {
    answered.add(requestId);
    dismissed.add(requestId);
    setState("pending", (list) => list.filter((r) => r.id !== requestId));
  };

  function respondPermission(requestId: string, reply: "approved" | "denied"): Promise<AnswerOutcome> {
    return enqueueAnswer(async () => {
      const client = currentClient();
      if (!client) return { ok: false, error: "Unknown error" };
      // A second answer to a request the engine already took (a queued click) is spent.
      if (answered.has(requestId)) return { ok: true };
      options.setError(null);
      // The decision shows first, where the history will show it after a restart; an answer
      // the engine did not take removes it again.
      const request = state.pending.find((r) => r.id === requestId);
      if (request) approvalSummary(request, reply);
      let taken = false;
      try {
        unwrapResult(await client.permission.reply({ requestID: requestId, reply }));
        taken = true;
        markAnswered(requestId);
        await refreshPendingPermissions();
        return { ok: true };
      } catch (error) {
        if (!taken) removeSummary(`approval-summary-part-${requestId}`, `approval-summary-${requestId}`);
        return failedAnswer(error);
      }
    });
  }

  function respondUserInput(requestId: string, answers: Record<string, string>): Promise<AnswerOutcome> {
    return enqueueAnswer(async () => {
      const client = currentClient();
      if (!client) return { ok: false, error: "Unknown error" };
      if (answered.has(requestId)) return { ok: true };
      options.setError(null);
      const request = state.pending.find((r) => r.id === requestId);
      if (request) userInputSummary(request, answers);
      try {
        unwrapResult(await client.permission.replyUserInput({ requestID: requestId, answers }));
        requestMemory.forget(requestId);
        markAnswered(requestId);
        return { ok: true };
      } catch (error) {
        removeSummary(`user-input-summary-part-${requestId}`, `user-input-summary-${requestId}`);
        return failedAnswer(error);
      }
    });
  }

  function dismissPendingPermissionsForSession(sessionId: string, dismissOptions: { notifyHost?: boolean } = {}) {
    const client = currentClient();
    if (!client) return;
    const requests = state.pending.filter((r) => r.sessionID === sessionId);
    if (requests.length === 0) return;
    const answers = new Map<string, Record<string, string>>();
    for (const request of requests) {
      dismissed.add(request.id);
      if (request.request_type === "user_input") {
        const draft = requestMemory.draftAnswers(request.id);
        answers.set(request.id, draft);
        userInputSummary(request, draft);
        requestMemory.forget(request.id);
      } else {
        approvalSummary(request, "denied");
      }
    }
    setState("pending", (list) => list.filter((r) => r.sessionID !== sessionId));
    if (dismissOptions.notifyHost === false) return;
    void Promise.all(
      requests.map((request) =>
        request.request_type === "user_input"
          ? client.permission.replyUserInput({ requestID: request.id, answers: answers.get(request.id) ?? {} })
          : client.permission.reply({ requestID: request.id, reply: "denied" }),
      ),
    ).catch(() => {});
  }

  // ---- records of the engine ----

  const turnKey = (sessionId: string, turnId?: string) => `${sessionId}\u0000${turnId ?? ""}`;

  const endTurn = (sessionId: string, turnId: string | undefined): boolean => {
    if (turnId) {
      const key = turnKey(sessionId, turnId);
      if (endedTurns.has(key)) return false;
      endedTurns.add(key);
    }
    return true;
  };

  const turnEnded = (sessionId?: string) => {
    try {
      onSessionIdle?.(sessionId);
    } catch (error) {
      console.error("[session] turn end callback failed", error);
    }
  };

  function applyPartUpdate(part: MessagePart, delta: string | undefined) {
    const sessionId = part.sessionID;
    if (sessionId !== options.selectedSessionId()) return;
    if (part.type === "abort-summary") {
      const from = lastUser(state.messages);
      const already = state.messages
        .slice(from + 1)
        .some((m) => m.info.role === "assistant" && m.parts.some((p) => p.type === "abort-summary"));
      if (already) return;
    }
    const index = plainMessageIndex(part.messageID);
    if (index < 0) {
      setState("messages", (list) =>
        plainList([
          ...list,
          {
            info: { id: part.messageID, sessionID: sessionId, role: "assistant", time: { created: Date.now() } },
            parts: [part],
          },
        ]),
      );
      return;
    }
    const parts = (state.messages[index] as ConversationMessage).parts;
    const at = parts.findIndex((p) => p.id === part.id);
    if (at < 0) {
      // A part not stored yet takes the whole text the converter accumulated, so a reply opened
      // in its middle shows from its beginning.
      setState("messages", index, "parts", parts.length, part);
      return;
    }
    const stored = parts[at] as MessagePart;
    // An appended piece: only the text changes. Lengths tell it without reading the text, which
    // may be megabytes long (comparing it would copy it for every piece that arrives).
    if (
      part.type === "text" &&
      delta &&
      stored.type === "text" &&
      part.text.length === stored.text.length + delta.length
    ) {
      setState("messages", index, "parts", at, "text" as never, part.text as never);
      return;
    }
    setState("messages", index, "parts", at, reconcile(part));
  }

  function handleIdle(properties: Extract<UiEvent, { type: "session.idle" }>["properties"]) {
    const { sessionID: sessionId, error, errorCode, turnID } = properties;
    if (!endTurn(sessionId, turnID)) return;
    const showsError = !!error && !error.startsWith("Reconnecting") && !error.startsWith("CLI process exited");
    if (sessionId === options.selectedSessionId() && showsError) {
      let index = -1;
      for (let i = state.messages.length - 1; i >= 0; i--) {
        if (state.messages[i]?.info.role === "assistant") {
          index = i;
          break;
        }
      }
      const now = Date.now();
      const id = `error-${now}-${randomBase36(6)}`;
      if (index < 0) {
        const messageId = `placeholder-error-${now}`;
        const part = {
          id,
          sessionID: sessionId,
          messageID: messageId,
          type: "error",
          text: error,
          ...(errorCode ? { errorCode } : {}),
        } as MessagePart;
        setState("messages", (list) => [
          ...list,
          { info: { id: messageId, sessionID: sessionId, role: "assistant", time: { created: now } }, parts: [part] },
        ]);
      } else {
        const message = state.messages[index] as ConversationMessage;
        const duplicate = message.parts.some(
          (p) => p.type === "error" && (errorCode ? p.errorCode === errorCode : p.text === error),
        );
        if (!duplicate) {
          const part = {
            id,
            sessionID: sessionId,
            messageID: message.info.id,
            type: "error",
            text: error,
            ...(errorCode ? { errorCode } : {}),
          } as MessagePart;
          setState("messages", index, "parts", message.parts.length, part);
        }
      }
    }
    if (isSensitiveContent(errorCode)) {
      track("sensitive_content_blocked", {
        task_id: sessionId,
        error_code: errorCode,
        risk_type: "content_policy",
        trigger_stage: "request",
        block_result: "blocked",
      });
    }
    tracker.finishExecution(sessionId, error ? "failed" : "success", turnID, errorCode);
    touchSession(sessionId, (record) => (record.time.updated = Date.now()));
    setStatus(sessionId, "idle");
    turnEnded(sessionId);
    if (state.pending.some((r) => r.sessionID === sessionId)) void refreshPendingPermissions().catch(() => {});
    notifyDesktop("Velquor", error ? TEXTS.failed : TEXTS.answered, sessionId);
  }

  function apply(record: UiEvent) {
    switch (record.type) {
      case "session.status": {
        const { sessionID, status, turnID } = record.properties;
        const running = status.type === "busy";
        setStatus(sessionID, running ? "running" : "idle");
        if (running) tracker.startExecution(sessionID, turnID);
        return;
      }
      case "session.aborted": {
        const { sessionID, turnID } = record.properties;
        if (!endTurn(sessionID, turnID)) return;
        tracker.finishExecution(sessionID, "aborted", turnID);
        setStatus(sessionID, "idle");
        turnEnded(sessionID);
        notifyDesktop("Velquor", TEXTS.aborted, sessionID);
        return;
      }
      case "session.idle":
        handleIdle(record.properties);
        return;
      case "session.deleted":
        removeSession(record.properties.sessionID);
        return;
      case "message.updated": {
        const { info } = record.properties;
        if (info.sessionID) {
          touchSession(info.sessionID, (session) => {
            session.time.updated = Date.now();
            if (
              info.role === "user" &&
              (session.lastUserMessageAt === null || info.time.created > session.lastUserMessageAt)
            ) {
              session.lastUserMessageAt = info.time.created;
            }
          });
        }
        if (info.sessionID !== options.selectedSessionId()) return;
        selectedMessageEvents++;
        if (info.role === "user")
          setState("messages", (list) => plainList(list.filter((m) => !m.info.id.startsWith("__optimistic_"))));
        const index = plainMessageIndex(info.id);
        if (index >= 0) setState("messages", index, "info", reconcile(info));
        else setState("messages", (list) => plainList([...list, { info, parts: [] }]));
        return;
      }
      case "message.part.updated": {
        const { part, delta, turnID } = record.properties;
        tracker.trackToolStatus(part, turnID);
        // A piece of a streamed text is not kept on disk; the whole part it ends in is.
        if (part.sessionID === options.selectedSessionId() && delta === undefined) selectedMessageEvents++;
        applyPartUpdate(part, delta);
        return;
      }
      case "message.part.removed": {
        const { sessionID, messageID, partID } = record.properties;
        if (sessionID !== options.selectedSessionId()) return;
        const index = plainMessageIndex(messageID);
        if (index >= 0) setState("messages", index, "parts", (parts) => parts.filter((p) => p.id !== partID));
        return;
      }
      case "todo.updated": {
        const { sessionID, todos, turnID } = record.properties;
        if (sessionID !== options.selectedSessionId() || !Array.isArray(todos)) return;
        tracker.trackPlan(sessionID, todos, turnID);
        setState("todos", todos);
        return;
      }
      case "permission.asked": {
        void refreshPendingPermissions().catch(() => {});
        notifyDesktop(TEXTS.approvalTitle, TEXTS.approval, record.properties.request.sessionID);
        return;
      }
      case "permission.refused": {
        // Nobody could judge a request too long to show whole: the program refused it, and the
        // task shows what was refused where it was asked.
        approvalSummary(record.properties.request as PendingPermission, "denied");
        return;
      }
      case "engine.disconnected": {
        // The engine is gone: no turn goes on, no request waits for an answer, and no reply
        // the page still expects will come.
        endEngine({ notice: true, generation: record.properties.generation });
        options.recovery?.markUnusable();
        options.setError(TEXTS.disconnected);
        return;
      }
    }
  }

  // ---- the event loop ----

  createEffect(
    on(
      () => currentClient(),
      (client) => {
        if (!client) return;
        const controller = new AbortController();
        onCleanup(() => controller.abort());
        void (async () => {
          try {
            const subscription: EngineResult<{ stream: AsyncIterableIterator<UiEvent> }> = await client.event.subscribe(
              undefined,
              {
                signal: controller.signal,
              },
            );
            const { stream } = unwrapResult(subscription);
            for await (const record of stream) {
              if (controller.signal.aborted) break;
              // An engine found wedged has ended on the page: what it still says is not heard.
              if (options.recovery?.isUnusable()) continue;
              lastWordAt = Date.now();
              stallTold = false;
              try {
                apply(record);
              } catch (error) {
                console.error("[session] event handling failed", record.type, error);
              }
            }
          } catch (error) {
            const message = error instanceof Error ? error.message : redactedText(error);
            if (!disposed && !/abort/i.test(message)) options.setError(message);
          }
        })();
      },
    ),
  );
  onCleanup(() => {
    disposed = true;
  });

  // ---- a turn without progress ----

  // While a turn runs, an engine that has said nothing for a long time is asked for its health;
  // an unhealthy answer is told once per silence.
  let lastWordAt = Date.now();
  let stallTold = false;
  createEffect(() => {
    const client = currentClient();
    const running = Object.values(state.statuses).some((status) => status === "running");
    if (!client || !running) return;
    lastWordAt = Date.now();
    const timer = setInterval(() => void checkStall(client), STALL_CHECK_EVERY_MS);
    onCleanup(() => clearInterval(timer));
  });

  async function checkStall(client: EngineClient) {
    if (stallTold || Date.now() - lastWordAt < STALL_LIMIT_MS) return;
    stallTold = true;
    let text: string | null;
    try {
      text = engineHealthText(unwrapResult(await withTimeout(client.global.health(), HEALTH_TIMEOUT_MS, "health")));
    } catch (error) {
      text = error instanceof TimeoutError ? TEXTS.busy : TEXTS.healthFailed;
    }
    if (text === null || disposed || currentClient() !== client) return;
    console.warn("[session] a running turn has had no word from the engine for", STALL_LIMIT_MS, "ms:", text);
    options.setError(text);
    options.recovery?.markUnusable();
  }

  // An engine found wedged ends here as one that died (whoever found it so tells why).
  const stopEndListening = options.recovery?.onEngineEnded?.(() => endEngine({ notice: true }));
  onCleanup(() => stopEndListening?.());

  const selectedSession = () => sessionList().find((s) => s.id === options.selectedSessionId()) ?? null;

  return {
    sessions: sessionList,
    setSessions: (sessions: readonly SessionRecord[]) => setSessionList(sessions),
    /** Whether the engine's listing holds the session (a task made on the page is not listed until the engine recorded it). */
    isListed: (sessionId: string) => !optimistic.has(sessionId) && sessionList().some((s) => s.id === sessionId),
    sessionStatusById: () => state.statuses,
    /**
     * The page's own change of a session's status. A turn the page ends itself (a stop) ends its
     * execution as stopped at once: the engine may never confirm it, and a later sweep of the
     * engine's turns ends only those still running.
     */
    setSessionStatus: (sessionId: string, status: SessionRunStatus) => {
      if (status === "idle") tracker.finishExecution(sessionId, "aborted");
      setStatus(sessionId, status);
    },
    endTurnsOfGoneEngine,
    endEngine,
    messages: () => state.messages,
    /** Changes with every change of the messages (see plainMessages). */
    messagesVersion,
    setMessages: (messages: ConversationMessage[]) => setState("messages", messages),
    todos: () => state.todos,
    setTodos: (todos: TodoItem[]) => setState("todos", todos),
    pendingPermissions: () => state.pending,
    setPendingPermissions: (pending: PendingPermission[]) => setState("pending", pending),
    permissionReplyBusy: replyBusy,
    sessionsLoaded: () => loadedClient() !== null && loadedClient() === currentClient(),
    selectedSession,
    selectedSessionStatus: (): SessionRunStatus => {
      const id = options.selectedSessionId();
      return (id && state.statuses[id]) || "idle";
    },
    activePermission: (): PendingPermission | null => {
      const id = options.selectedSessionId();
      if (!id) return state.pending[0] ?? null;
      return state.pending.find((r) => r.sessionID === id) ?? null;
    },
    loadSessions,
    upsertOptimisticSession,
    refreshPendingPermissions: (guard?: () => boolean) => refreshPendingPermissions(guard),
    selectSession,
    respondPermission,
    respondUserInput,
    dismissPendingPermissionsForSession,
    updateDraftUserInputAnswers: (requestId: string, answers: Record<string, string>) =>
      requestMemory.setDraftAnswers(requestId, answers),
    /** What is remembered of the waiting requests (their cards' countdowns, choices and failures). */
    requestMemory,
    onRoundCompleted(callback: (sessionId: string) => void): () => void {
      roundCallbacks.add(callback);
      return () => roundCallbacks.delete(callback);
    },
    setOnSessionIdle(callback: ((sessionId?: string) => void) | undefined) {
      onSessionIdle = callback;
    },
    /** Empties messages, todos, pending requests and statuses (engine stop and every new connection). */
    clearConversationState,
    removeSession,
  };
}
export type SessionStore = ReturnType<typeof createSessionStore>;
