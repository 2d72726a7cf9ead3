// The page's one client of the agent engine: small operations over the native session commands
// that never reject, the per-session knowledge those commands need back, activation of stored
// sessions on demand, and one ordered stream of conversation records from the engine's events.
import { errorText, invoke, listen, type Unlisten } from "../shell/bridge";
import type {
  Expert,
  ExpertDisplay,
  PromptPart,
  RecommendationPolicy,
  UserMessageLayout,
} from "../shell/command-types";
import { ENGINE_DISCONNECTED } from "../errors/error-text";
import { firstText, isObject, type Json, text } from "./item-readers";
export { isExecutionEvent } from "./item-readers";
import { createLiveEventConverter, type LiveEventConverter } from "./live-converter";
import type { ConversationMessage, PermissionRequest, TodoItem, UiEvent } from "./message-model";
import { nativeRequestId, normalisePermissionRequest } from "./permission-request";
import { convertExpertReplay, expertMessageId, expertUserMessage, isExpertCallText } from "./expert-replay";
import { convertRolloutHistoryInSlices } from "./rollout-converter";

// ---- results -----------------------------------------------------------------------------------

export type EngineResult<T> = { data: T; error?: undefined } | { data?: undefined; error: Error };

function asError(value: unknown): Error {
  if (value instanceof Error) return value;
  return new Error(errorText(value));
}

async function attempt<T>(operation: () => Promise<T>): Promise<EngineResult<T>> {
  try {
    return { data: await operation() };
  } catch (error) {
    return { error: asError(error) };
  }
}

/** The data of a result, or a throw with the error's message ("Unknown error" when it has none). */
/** Whether a value handed over as the engine's client is one (the stores take it untyped). */
export function isEngineClient(value: unknown): value is EngineClient {
  return typeof value === "object" && value !== null && "session" in value;
}

export function unwrapResult<T>(result: EngineResult<T>): T {
  if (result.data !== undefined) return result.data;
  const error: unknown = result.error;
  let message = "";
  if (error instanceof Error) message = error.message;
  else if (typeof error === "string") message = error;
  else {
    try {
      message = JSON.stringify(error) ?? "";
    } catch {
      message = "";
    }
  }
  throw new Error(message || "Unknown error");
}

// ---- sessions ----------------------------------------------------------------------------------

export const NEW_SESSION_TITLE = "新任务";
export const UNREADABLE_HISTORY_NOTICE = "历史记录读取失败";

export interface ListedSession {
  conversationId: string;
  path: string;
  directory: string;
  workspacePath: string | null;
  preview: string;
  updatedAt: string | null;
  timestamp: string | null;
  lastUserMessageAt: number | null;
}

export interface SessionRecord {
  id: string;
  directory: string | null;
  workspacePath: string | null;
  title: string;
  lastUserMessageAt: number | null;
  time: { created: number; updated: number };
}

export interface HealthReport {
  healthy: boolean;
  version: string;
  reason?: "busy" | "disconnected" | "error" | string;
}

function readTime(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value !== "string") return null;
  const trimmed = value.trim();
  if (trimmed === "") return null;
  const asNumber = Number(trimmed);
  if (Number.isFinite(asNumber)) return asNumber;
  const parsed = Date.parse(trimmed);
  return Number.isFinite(parsed) ? parsed : null;
}

/** The listed sessions of a list answer in any of its shapes. */
export function readListedSessions(answer: unknown): ListedSession[] {
  let list: unknown = answer;
  if (isObject(answer)) list = [answer.items, answer.conversations, answer.results].find(Array.isArray);
  if (!Array.isArray(list)) return [];
  const out: ListedSession[] = [];
  for (const entry of list) {
    if (!isObject(entry)) continue;
    const id =
      typeof entry.conversationId === "string" ? entry.conversationId : typeof entry.id === "string" ? entry.id : null;
    if (id === null) continue;
    const updatedAt = [entry.updatedAt, entry.updated_at].find((v): v is string => typeof v === "string") ?? null;
    const createdAt = [entry.createdAt, entry.created_at].find((v): v is string => typeof v === "string") ?? null;
    out.push({
      conversationId: id,
      path: firstText(entry.path, entry.rolloutPath),
      directory: text(entry.directory),
      workspacePath: typeof entry.workspacePath === "string" ? entry.workspacePath : null,
      preview: firstText(entry.preview, entry.summary, entry.title),
      updatedAt,
      timestamp: typeof entry.timestamp === "string" ? entry.timestamp : (updatedAt ?? createdAt),
      lastUserMessageAt: readTime(entry.lastUserMessageAt ?? entry.last_user_message_at),
    });
  }
  return out;
}

export function sessionTitle(preview: string, id: string): string {
  const firstLine = (preview.split(/\r?\n/)[0] ?? "").trim().slice(0, 50);
  return firstLine || id.slice(0, 12);
}

export function toSessionRecord(listed: ListedSession, now = Date.now()): SessionRecord {
  const created = listed.timestamp !== null ? (readTime(listed.timestamp) ?? now) : now;
  const updated = listed.updatedAt !== null ? (readTime(listed.updatedAt) ?? created) : created;
  return {
    id: listed.conversationId,
    directory: listed.directory.trim() || null,
    workspacePath: listed.workspacePath,
    title: sessionTitle(listed.preview, listed.conversationId),
    lastUserMessageAt: listed.lastUserMessageAt,
    time: { created, updated },
  };
}

// ---- state shared by every client of this page run -----------------------------------------------

export interface ExpertRunContext {
  configurationId: string;
  logicalTurnId: string;
  role?: string;
  expert?: Record<string, unknown> | null;
  [key: string]: unknown;
}

export interface ExpertEventHook {
  /** True when the expert side takes over the end of the turn. */
  onEvent?: (payload: Json) => boolean;
  /** True when the expert side consumes the request. */
  onRequest?: (request: PermissionRequest) => boolean;
  /** The engine is gone: no task of the expert side goes on. */
  onDisconnected?: () => void;
}

const state = {
  rolloutPaths: new Map<string, string>(),
  directories: new Map<string, string>(),
  live: new Set<string>(),
  converters: new Map<string, LiveEventConverter>(),
  todos: new Map<string, TodoItem[]>(),
  pending: new Map<string, PermissionRequest>(),
  expertConfiguration: new Map<string, string>(),
  expertDisplays: new Map<string, ExpertDisplay>(),
  expertHeadersShown: new Set<string>(),
  turnContexts: new Map<string, ExpertRunContext>(),
  internalStops: new Set<string>(),
  lastConfiguration: new Map<string, string>(),
  /** The turn-end records held back while the expert side decides what the turn's end means. */
  heldTurnEnds: new Map<string, UiEvent[]>(),
  /** The sessions whose turn the engine reported running and not yet ended. */
  runningTurns: new Map<string, string | undefined>(),
  /** Stored histories read and converted in this run, by session, until the session changes. */
  histories: new Map<string, KeptHistory>(),
};

interface KeptHistory {
  path: string;
  turnRunning: boolean;
  messages: readonly ConversationMessage[];
  todos: TodoItem[];
}

/**
 * Moves on with every change of a history that this run sees and with every reset: a history read
 * while it moved may already be behind, and is not kept.
 */
let historyGeneration = 0;
/** How many histories are kept at most: those opened last. */
const KEPT_HISTORIES = 8;

/** The session's history changed (a send, an answer, an event of its turn): what was kept of it goes. */
function historyChanged(sessionId: string) {
  historyGeneration++;
  state.histories.delete(sessionId);
}
let hook: ExpertEventHook | null = null;
/** The live event streams of this page run, to hand them records that were held back. */
const liveStreams = new Set<(records: UiEvent[]) => void>();

/** Forgets everything the clients of this run learned; the lifecycle calls it on every connect and stop. */
export function resetEngineClientState(): void {
  for (const table of Object.values(state)) table.clear();
  historyGeneration++;
}

function forgetSession(id: string) {
  historyChanged(id);
  state.rolloutPaths.delete(id);
  state.directories.delete(id);
  state.live.delete(id);
  state.converters.delete(id);
  state.todos.delete(id);
}

function rememberDirectory(id: string, directory: unknown) {
  const trimmed = text(directory).trim();
  if (trimmed) state.directories.set(id, trimmed);
  else state.directories.delete(id);
}

export function sessionDirectory(sessionId: string): string {
  return (state.directories.get(sessionId) ?? "").trim();
}

export function registerExpertEventHook(next: ExpertEventHook): () => void {
  hook = next;
  return () => {
    if (hook === next) hook = null;
  };
}

async function activate(sessionId: string): Promise<string> {
  if (state.live.has(sessionId)) return sessionDirectory(sessionId);
  const path = state.rolloutPaths.get(sessionId);
  if (!path) {
    state.live.add(sessionId);
    return sessionDirectory(sessionId);
  }
  state.converters.delete(sessionId);
  historyChanged(sessionId);
  const known = state.directories.get(sessionId) ?? null;
  const answer = await invoke<unknown>("morvanta_activate_session", { path, directory: known });
  const directory =
    isObject(answer) && typeof answer.directory === "string" ? answer.directory : sessionDirectory(sessionId);
  if (directory.trim()) state.directories.set(sessionId, directory.trim());
  state.live.add(sessionId);
  return directory.trim();
}

const MISSING_CONVERSATION = /conversation not found|session not found/i;
const UNKNOWN_COMMAND = /unknown command|command[\s\S]*not found/i;

// ---- expert helpers ------------------------------------------------------------------------------

export interface ExpertConfiguration {
  account: string;
  sessionId: string;
  configurationId: string;
  logicalTurnId: string;
  continuation: boolean;
  expert: Expert | null;
  instructions: string;
}

export async function configureExpertSession(configuration: ExpertConfiguration): Promise<unknown> {
  await activate(configuration.sessionId);
  historyChanged(configuration.sessionId);
  const answer = await invoke<unknown>("morvanta_configure_expert_session", { ...configuration });
  const previous = state.expertConfiguration.get(configuration.sessionId);
  if (previous) {
    state.expertDisplays.delete(previous);
    state.expertHeadersShown.delete(previous);
  }
  for (const key of Array.from(state.turnContexts.keys())) {
    if (key.startsWith(`${configuration.sessionId}:`)) state.turnContexts.delete(key);
  }
  state.expertConfiguration.set(configuration.sessionId, configuration.configurationId);
  state.heldTurnEnds.delete(configuration.sessionId);
  return answer;
}

/**
 * Delivers the turn end that the expert side took over, when its claim came to nothing (an
 * offer that could not be taken): the session then ends its turn like any other.
 */
export function releaseExpertTurnEnd(sessionId: string): void {
  const held = state.heldTurnEnds.get(sessionId);
  if (!held) return;
  state.heldTurnEnds.delete(sessionId);
  for (const deliver of liveStreams) deliver(held);
}

export async function stopExpertTask(sessionId: string, internal = false): Promise<unknown> {
  const configuration = state.expertConfiguration.get(sessionId);
  if (internal && configuration) state.internalStops.add(configuration);
  historyChanged(sessionId);
  const answer = await invoke<unknown>("morvanta_stop_and_wait", { sessionId, internal });
  for (const [id, request] of state.pending) if (request.sessionID === sessionId) state.pending.delete(id);
  return answer;
}

export function setExpertPolicy(sessionId: string, policy: RecommendationPolicy): Promise<unknown> {
  return invoke("morvanta_expert_policy", { sessionId, policy });
}

export function adoptExpertRecovery(sessionId: string, context: { configurationId: string }): void {
  state.expertConfiguration.set(sessionId, context.configurationId);
}

// ---- the event pipeline --------------------------------------------------------------------------

function expertUserRecords(sessionId: string, context: ExpertRunContext, display: ExpertDisplay): UiEvent[] {
  const message = expertUserMessage(sessionId, context.logicalTurnId, context.expert ?? null, display, Date.now());
  return [
    { type: "message.updated", properties: { info: message.info } },
    ...message.parts.map((part): UiEvent => ({ type: "message.part.updated", properties: { part } })),
  ];
}

/** Moves a record of an expert turn onto the expert's logical messages. */
function moveOntoExpert(record: UiEvent, sessionId: string, context: ExpertRunContext): UiEvent {
  const messageId = expertMessageId("assistant", sessionId, context.logicalTurnId);
  const prefix = `${context.configurationId}_`;
  const properties: Json = { ...record.properties };
  if ("turnID" in properties) properties.turnID = context.logicalTurnId;
  if ("messageID" in properties) properties.messageID = messageId;
  if (typeof properties.partID === "string") properties.partID = prefix + properties.partID;
  if (isObject(properties.info)) {
    properties.info = {
      ...properties.info,
      id: messageId,
      logicalTurnID: context.logicalTurnId,
      expert: context.expert ?? null,
    };
  }
  if (isObject(properties.part)) {
    properties.part = { ...properties.part, id: prefix + text(properties.part.id), messageID: messageId };
  }
  return { ...record, properties } as UiEvent;
}

/** The records of one morvanta-event payload, through the expert steps and the converter. */
function eventRecords(payload: unknown): UiEvent[] {
  if (!isObject(payload)) return [];
  const conversationId = text(payload.conversationId);
  const turnId = text(payload.turnId);
  historyChanged(conversationId);
  const msg = payload.msg;
  if (!isObject(msg)) return [];
  const pairKey = `${conversationId}:${turnId}`;
  const given = isObject(payload.expertContext) ? (payload.expertContext as ExpertRunContext) : null;
  if (turnId && given) state.turnContexts.set(pairKey, given);
  const context = given ?? state.turnContexts.get(pairKey) ?? null;
  const configurationId = context ? text(context.configurationId) : "";

  if (msg.type === "turn_aborted" && configurationId && state.internalStops.has(configurationId)) {
    state.internalStops.delete(configurationId);
    return [];
  }
  let tookOver = false;
  try {
    tookOver = hook?.onEvent?.(payload) === true;
  } catch (error) {
    console.warn("[morvanta-client] expert event hook failed", error);
  }
  if ((state.lastConfiguration.get(conversationId) ?? "") !== configurationId) {
    state.converters.delete(conversationId);
    state.lastConfiguration.set(conversationId, configurationId);
  }
  let converter = state.converters.get(conversationId);
  if (!converter) {
    converter = createLiveEventConverter(conversationId);
    state.converters.set(conversationId, converter);
  }
  let records = converter.convert(msg, conversationId, turnId);
  if (context) {
    records = records.filter(
      (r) =>
        !(
          r.type === "message.part.updated" &&
          r.properties.part.type === "text" &&
          isExpertCallText(r.properties.part.text)
        ),
    );
    records = records.map((r) => moveOntoExpert(r, conversationId, context));
    if (!state.expertHeadersShown.has(configurationId)) {
      const hasAssistantInfo = records.some(
        (r) => r.type === "message.updated" && r.properties.info.role === "assistant",
      );
      const hasParts = records.some((r) => r.type === "message.part.updated");
      if (hasAssistantInfo || hasParts) state.expertHeadersShown.add(configurationId);
      if (hasParts && !hasAssistantInfo) {
        records.unshift({
          type: "message.updated",
          properties: {
            info: {
              id: expertMessageId("assistant", conversationId, context.logicalTurnId),
              sessionID: conversationId,
              role: "assistant",
              time: { created: Date.now() },
              logicalTurnID: context.logicalTurnId,
              expert: context.expert ?? null,
            },
          },
        });
      }
    }
    const display = state.expertDisplays.get(configurationId);
    if (msg.type === "task_started" && display) records.unshift(...expertUserRecords(conversationId, context, display));
  }
  if (tookOver) {
    const ends = records.filter((r) => r.type === "session.idle");
    if (ends.length > 0) state.heldTurnEnds.set(conversationId, ends);
    records = records.filter((r) => r.type !== "session.idle");
  }
  for (const record of records) {
    if (record.type === "todo.updated" && record.properties.sessionID && Array.isArray(record.properties.todos)) {
      state.todos.set(record.properties.sessionID, record.properties.todos);
    }
  }
  noteRunningTurns(records);
  return records;
}

function noteRunningTurns(records: readonly UiEvent[]) {
  for (const record of records) {
    if (record.type === "session.status" && record.properties.status.type === "busy") {
      state.runningTurns.set(record.properties.sessionID, record.properties.turnID);
    } else if (record.type === "session.idle" || record.type === "session.aborted") {
      state.runningTurns.delete(record.properties.sessionID);
    }
  }
}

/** The engine's connection ended: every running turn ends with the disconnected text, then the engine's end. */
function disconnectedRecords(payload: unknown): UiEvent[] {
  try {
    hook?.onDisconnected?.();
  } catch (error) {
    console.warn("[morvanta-client] expert disconnect hook failed", error);
  }
  const ends: UiEvent[] = Array.from(state.runningTurns, ([sessionID, turnID]) => ({
    type: "session.idle",
    properties: { sessionID, ...(turnID ? { turnID } : {}), error: ENGINE_DISCONNECTED },
  }));
  state.runningTurns.clear();
  state.heldTurnEnds.clear();
  const generation = isObject(payload) ? payload.generation : undefined;
  const named = typeof generation === "number" && Number.isSafeInteger(generation) ? { generation } : {};
  return [...ends, { type: "engine.disconnected", properties: named }];
}

// ---- the stream ----------------------------------------------------------------------------------

type FrameScheduler = (flush: () => void) => void;

const nextFrame: FrameScheduler = (flush) => {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => flush());
  else setTimeout(flush, 16);
};

/**
 * An ordered stream of records from the two window events. Command output updates are
 * coalesced: at most one per animation frame per part, and never delivered after a later
 * record of the stream.
 */
export function subscribeEvents(
  signal?: AbortSignal,
  scheduleFrame: FrameScheduler = nextFrame,
): AsyncIterableIterator<UiEvent> {
  const buffer: UiEvent[] = [];
  const deferred = new Map<string, UiEvent>();
  let frameRequested = false;
  let waiting: ((result: IteratorResult<UiEvent>) => void) | null = null;
  let done = false;
  const unlisteners: Promise<Unlisten | null>[] = [];

  const deliver = (record: UiEvent) => {
    if (done) return;
    if (waiting) {
      const resolve = waiting;
      waiting = null;
      resolve({ value: record, done: false });
    } else {
      buffer.push(record);
    }
  };
  const flushDeferred = () => {
    const records = Array.from(deferred.values());
    deferred.clear();
    for (const record of records) deliver(record);
  };
  const push = (records: UiEvent[], coalesce: boolean) => {
    for (const record of records) {
      if (coalesce && record.type === "message.part.updated") {
        deferred.delete(record.properties.part.id);
        deferred.set(record.properties.part.id, record);
        if (!frameRequested) {
          frameRequested = true;
          scheduleFrame(() => {
            frameRequested = false;
            flushDeferred();
          });
        }
        continue;
      }
      flushDeferred();
      deliver(record);
    }
  };

  const finish = () => {
    if (done) return;
    done = true;
    buffer.length = 0;
    deferred.clear();
    if (waiting) {
      const resolve = waiting;
      waiting = null;
      resolve({ value: undefined, done: true });
    }
    for (const pending of unlisteners) void pending.then((stop) => stop?.());
  };

  const safeListen = (name: string, handler: (payload: unknown) => void) =>
    listen<unknown>(name, (event) => {
      if (done) return;
      try {
        handler(event.payload);
      } catch (error) {
        console.error(`[morvanta-client] ${name} handling failed`, error);
      }
    }).catch((error: unknown) => {
      console.error(`[morvanta-client] listening to ${name} failed`, error);
      return null;
    });

  unlisteners.push(
    safeListen("morvanta-event", (payload) => {
      const msgType = isObject(payload) && isObject(payload.msg) ? payload.msg.type : undefined;
      push(eventRecords(payload), msgType === "exec_command_output_delta");
    }),
    safeListen("morvanta-disconnected", (payload) => push(disconnectedRecords(payload), false)),
    safeListen("morvanta-approval", (payload) => {
      const request = normalisePermissionRequest(payload);
      state.pending.set(request.id, request);
      if (hook?.onRequest?.(request) === true) return;
      push([{ type: "permission.asked", properties: { request } }], false);
    }),
    safeListen("morvanta-approval-refused", (payload) => {
      push([{ type: "permission.refused", properties: { request: normalisePermissionRequest(payload) } }], false);
    }),
  );
  const deliverHeld = (records: UiEvent[]) => push(records, false);
  liveStreams.add(deliverHeld);
  unlisteners.push(Promise.resolve(() => liveStreams.delete(deliverHeld)));
  if (signal) {
    if (signal.aborted) finish();
    else signal.addEventListener("abort", finish, { once: true });
  }

  return {
    next() {
      if (done) return Promise.resolve({ value: undefined, done: true });
      const record = buffer.shift();
      if (record) return Promise.resolve({ value: record, done: false });
      return new Promise((resolve) => (waiting = resolve));
    },
    return() {
      finish();
      return Promise.resolve({ value: undefined, done: true });
    },
    [Symbol.asyncIterator]() {
      return this;
    },
  };
}

// ---- the client ----------------------------------------------------------------------------------

export interface PromptInput {
  sessionID: string;
  parts: PromptPart[];
  layout?: UserMessageLayout | null;
  expertConfigurationId?: string;
  expertDisplay?: ExpertDisplay;
}

/** An answer to a request is recorded in its session's history. */
function answered(requestId: string) {
  const sessionId = state.pending.get(requestId)?.sessionID;
  if (sessionId) historyChanged(sessionId);
  else historyGeneration++;
}

async function loadHistory(sessionId: string): Promise<ConversationMessage[]> {
  const path = state.rolloutPaths.get(sessionId);
  if (!path) return [];
  // A turn this run's engine ran while the records were read is not cut off, however they end.
  const runningAtStart = state.runningTurns.has(sessionId);
  const turnRunning = () => runningAtStart || state.runningTurns.has(sessionId);
  let replay: unknown = null;
  try {
    replay = await invoke<unknown>("morvanta_expert_replay", { sessionId });
  } catch (error) {
    if (!UNKNOWN_COMMAND.test(errorText(error))) throw error;
  }
  if (replay !== null && replay !== undefined) {
    const converted = convertExpertReplay(replay, sessionId, { turnRunning: turnRunning() });
    state.todos.set(sessionId, converted.todos);
    return converted.messages;
  }
  // The history kept from an earlier opening, while nothing changed it since.
  const running = turnRunning();
  const kept = state.histories.get(sessionId);
  if (kept && kept.path === path && kept.turnRunning === running) {
    state.histories.delete(sessionId);
    state.histories.set(sessionId, kept);
    state.todos.set(sessionId, structuredClone(kept.todos));
    return [...kept.messages];
  }
  const generation = historyGeneration;
  let records: unknown;
  try {
    records = await invoke<unknown>("morvanta_load_rollout_history", { path });
  } catch (error) {
    // A stored session whose history cannot be read opens with a notice, not as an empty conversation.
    console.warn("[morvanta-client] history load failed", errorText(error));
    state.todos.set(sessionId, []);
    return [unreadableHistoryMessage(sessionId)];
  }
  if (!Array.isArray(records) || records.length === 0) {
    state.todos.set(sessionId, []);
    return [];
  }
  const converted = await convertRolloutHistoryInSlices(records, sessionId, { turnRunning: turnRunning() });
  state.todos.set(sessionId, converted.todos);
  // A history that changed while it was read may already be behind: it is not kept.
  if (turnRunning() === running && generation === historyGeneration && state.rolloutPaths.get(sessionId) === path) {
    keepHistory(sessionId, { path, turnRunning: running, ...converted, todos: structuredClone(converted.todos) });
  }
  return [...converted.messages];
}

/**
 * Keeps a history just read, to hand out again at its next opening. Its messages are handed out as
 * they are, every time: whoever is given them copies a message before changing it (the opened
 * conversation does), so an opening copies nothing.
 */
function keepHistory(sessionId: string, history: KeptHistory) {
  state.histories.delete(sessionId);
  state.histories.set(sessionId, history);
  for (const oldest of state.histories.keys()) {
    if (state.histories.size <= KEPT_HISTORIES) break;
    state.histories.delete(oldest);
  }
}

function unreadableHistoryMessage(sessionId: string): ConversationMessage {
  const id = "hist_unreadable";
  return {
    info: { id, sessionID: sessionId, role: "assistant", time: { created: Date.now() } },
    parts: [{ id: `${id}_error`, sessionID: sessionId, messageID: id, type: "error", text: UNREADABLE_HISTORY_NOTICE }],
  };
}

export function createEngineClient() {
  return {
    global: {
      health: () =>
        attempt(async () => {
          try {
            return await invoke<HealthReport>("morvanta_health");
          } catch (error) {
            console.warn("[morvanta-client] health check failed", error);
            throw error;
          }
        }),
    },
    session: {
      list: () =>
        attempt(async () => {
          const listed = readListedSessions(await invoke<unknown>("morvanta_list_sessions"));
          return listed.map((entry) => {
            if (entry.path) state.rolloutPaths.set(entry.conversationId, entry.path);
            rememberDirectory(entry.conversationId, entry.directory);
            return toSessionRecord(entry);
          });
        }),
      create: (options: { directory?: string | null } = {}) =>
        attempt(async () => {
          const answer = await invoke<unknown>("morvanta_new_session", { directory: options.directory ?? null });
          const source: Json = isObject(answer) ? answer : {};
          const id = text(source.conversationId);
          if (!id) throw new Error("the engine answered no conversation id");
          const rolloutPath = text(source.rolloutPath).trim();
          if (rolloutPath) state.rolloutPaths.set(id, rolloutPath);
          else state.rolloutPaths.delete(id);
          rememberDirectory(id, source.directory);
          state.live.add(id);
          const now = Date.now();
          const record: SessionRecord = {
            id,
            directory: text(source.directory).trim() || null,
            workspacePath: text(source.workspacePath).trim() || null,
            title: NEW_SESSION_TITLE,
            lastUserMessageAt: null,
            time: { created: now, updated: now },
          };
          return record;
        }),
      delete: ({ sessionID }: { sessionID: string }) =>
        attempt(async () => {
          const ok = await invoke<unknown>("morvanta_delete_session", {
            sessionId: sessionID,
            rolloutPath: state.rolloutPaths.get(sessionID) ?? "",
            directory: state.directories.get(sessionID) ?? null,
          });
          forgetSession(sessionID);
          return { ok };
        }),
      messages: ({ sessionID }: { sessionID: string }) => attempt(() => loadHistory(sessionID)),
      todo: ({ sessionID }: { sessionID: string }) => attempt(async () => state.todos.get(sessionID) ?? []),
      promptAsync: (input: PromptInput) =>
        attempt(async () => {
          const { sessionID, parts, layout, expertConfigurationId, expertDisplay } = input;
          historyChanged(sessionID);
          await activate(sessionID);
          if (expertConfigurationId && expertDisplay) state.expertDisplays.set(expertConfigurationId, expertDisplay);
          try {
            await invoke("morvanta_send_message", {
              sessionId: sessionID,
              parts,
              layout,
              expertConfigurationId,
              expertDisplay,
            });
          } catch (error) {
            if (expertConfigurationId || !MISSING_CONVERSATION.test(errorText(error))) throw error;
            state.live.delete(sessionID);
            await activate(sessionID);
            await invoke("morvanta_send_message", { sessionId: sessionID, parts, layout });
          }
          return { accepted: true as const };
        }),
      abort: ({ sessionID }: { sessionID: string }) =>
        attempt(async () => {
          historyChanged(sessionID);
          await invoke("morvanta_interrupt", { sessionId: sessionID });
          return { ok: true as const, aborted: true as const };
        }),
    },
    permission: {
      list: () =>
        attempt(async () => {
          const answer = await invoke<unknown>("morvanta_list_approvals");
          const requests = (Array.isArray(answer) ? answer : []).map((raw) => normalisePermissionRequest(raw));
          state.pending.clear();
          for (const request of requests) state.pending.set(request.id, request);
          return requests.filter((request) => hook?.onRequest?.(request) !== true);
        }),
      reply: ({ requestID, reply }: { requestID: string; reply: "approved" | "denied" }) =>
        attempt(async () => {
          const native = nativeRequestId(requestID);
          if (native === null) throw new Error(`not a request id: ${requestID}`);
          answered(requestID);
          await invoke("morvanta_respond_approval", { ...native, decision: reply });
          state.pending.delete(requestID);
          return { ok: true as const };
        }),
      replyUserInput: ({ requestID, answers }: { requestID: string; answers: Record<string, string> }) =>
        attempt(async () => {
          const native = nativeRequestId(requestID);
          if (native === null) throw new Error(`not a request id: ${requestID}`);
          answered(requestID);
          await invoke("morvanta_respond_user_input", { ...native, answers });
          state.pending.delete(requestID);
          return { ok: true as const };
        }),
    },
    event: {
      subscribe: (_ignored?: unknown, options: { signal?: AbortSignal } = {}) =>
        attempt(async () => ({ stream: subscribeEvents(options.signal) })),
    },
    file: {
      list: ({ directory, path }: { directory: string; path?: string }) =>
        attempt(() => invoke<unknown>("directory_file_list", { directory, path: path ?? "" })),
    },
  };
}
export type EngineClient = ReturnType<typeof createEngineClient>;

/**
 * Whether the engine lists the session (it lists a conversation once it has recorded it). A
 * listing that fails counts as listed, so that nothing is taken for unrecorded on a guess.
 */
export async function engineRecordsSession(engine: EngineClient, sessionId: string): Promise<boolean> {
  const listed = await engine.session.list();
  if (listed.error) {
    console.warn("[engine] listing the sessions failed:", errorText(listed.error));
    return true;
  }
  return listed.data.some((s) => s.id === sessionId);
}
