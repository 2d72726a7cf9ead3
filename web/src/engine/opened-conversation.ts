// The opened conversation: the selected session's messages and todos, its history reads, and
// the notices and decisions placed into it. Ended by the selection: opening another session
// empties it, and what a read of an earlier selection returns is dropped.
import { type Accessor, batch, createSignal } from "solid-js";
import { $RAW, createStore, reconcile, unwrap } from "solid-js/store";
import { historyFailureText } from "../errors/error-text";
import { errorText } from "../shell/bridge";
import {
  type EngineClient,
  type HealthReport,
  type SessionRecord,
  sessionDirectory,
  unwrapResult,
} from "./engine-client";
import type { EngineRecovery } from "./engine-recovery";
import { endUnfinishedSteps, hasUnfinishedSteps } from "./unfinished-steps";
import type { ConversationMessage, MessagePart, TodoItem } from "./message-model";
import {
  HEALTH_TIMEOUT_MS,
  HISTORY_READS,
  HISTORY_TIMEOUT_MS,
  PERMISSION_LIST_TIMEOUT_MS,
  TimeoutError,
  TODO_TIMEOUT_MS,
  withTimeout,
} from "./session-limits";
import { createRequestSummaries } from "./request-summaries";
import { TEXTS } from "./session-texts";

export type { PendingPermission } from "./request-summaries";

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

function randomBase36(length: number): string {
  let out = "";
  while (out.length < length) out += Math.random().toString(36).slice(2);
  return out.slice(0, length);
}

export interface OpenedConversationOptions {
  currentClient: () => EngineClient | null;
  selectedSessionId: Accessor<string | null>;
  setSelectedSessionId: (id: string | null) => void;
  setError: (error: string | null) => void;
  recovery?: Pick<EngineRecovery, "markUnusable" | "isUnusable">;
  isDisposed: () => boolean;
  touchSession: (sessionId: string, changes: (record: SessionRecord) => void) => void;
  /** Reads the engine's waiting requests again while `guard` holds. */
  refreshPendingPermissions: (guard: () => boolean, timeoutMs: number) => Promise<void>;
}

export function createOpenedConversation(options: OpenedConversationOptions) {
  const { currentClient } = options;
  const [state, setStoreState] = createStore<{ messages: ConversationMessage[]; todos: TodoItem[] }>({
    messages: [],
    todos: [],
  });
  // Counts every change of the messages: a reader of the whole conversation watches it and reads
  // the plain messages, instead of reading every message and part through the store.
  const [messagesVersion, setMessagesVersion] = createSignal(0);
  // A history's messages are the engine client's kept ones, handed out again at the next opening:
  // they are not copied when the history is put in, but a message read from history is copied
  // the first time anything in it changes, so no change reaches what the client keeps.
  const readFromHistory = new WeakSet<ConversationMessage["info"]>();
  const ownMessage = (index: number) => {
    const message = unwrap(state.messages)[index];
    if (!message || !readFromHistory.has(message.info)) return;
    setStoreState("messages", index, { info: structuredClone(message.info), parts: structuredClone(message.parts) });
  };
  const setState = ((...args: unknown[]) => {
    if (args[0] === "messages" && typeof args[1] === "number") ownMessage(args[1]);
    (setStoreState as (...given: unknown[]) => void)(...args);
    if (args[0] === "messages") setMessagesVersion((version) => version + 1);
  }) as typeof setStoreState;
  const summaries = createRequestSummaries({ state, setState, selectedSessionId: options.selectedSessionId });
  let selectionGeneration = 0;
  // Kept message events of the selected session so far: the history read replaces what those
  // that arrive during the read showed, so the history is read again after them.
  let selectedMessageEvents = 0;

  const isSelected = (sessionId: string | undefined) => sessionId === options.selectedSessionId();

  /** Where the message `id` is in the list; read from the end, where the messages that change are. */
  const plainMessageIndex = (id: string): number => {
    const list = unwrap(state.messages);
    for (let i = list.length - 1; i >= 0; i--) if (list[i]?.info.id === id) return i;
    return -1;
  };

  /** Ends the steps the shown conversation of `sessionId` still marks as running. */
  const endShownSteps = (sessionId: string) => {
    if (!isSelected(sessionId)) return;
    state.messages.forEach((message, index) => {
      if (message.info.sessionID !== sessionId || !hasUnfinishedSteps(message)) return;
      setState("messages", index, "parts", (parts) => endUnfinishedSteps(parts));
    });
  };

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
      !options.isDisposed() &&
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
          plainList(
            messages.map((message) => {
              readFromHistory.add(message.info);
              return { info: message.info, parts: message.parts ?? [] };
            }),
          ),
        );
        if (directory) options.touchSession(sessionId, (record) => (record.directory = directory));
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
    await options.refreshPendingPermissions(current, PERMISSION_LIST_TIMEOUT_MS).catch(() => {});
  }

  /** Shows a turn's failure at the end of the selected session's last answer (once per failure). */
  function showTurnError(sessionId: string, error: string, errorCode: string | undefined) {
    if (!isSelected(sessionId)) return;
    let index = -1;
    for (let i = state.messages.length - 1; i >= 0; i--) {
      if (state.messages[i]?.info.role === "assistant") {
        index = i;
        break;
      }
    }
    const now = Date.now();
    const id = `error-${now}-${randomBase36(6)}`;
    const errorPart = (messageID: string) =>
      ({
        id,
        sessionID: sessionId,
        messageID,
        type: "error",
        text: error,
        ...(errorCode ? { errorCode } : {}),
      }) as MessagePart;
    if (index < 0) {
      const messageId = `placeholder-error-${now}`;
      const part = errorPart(messageId);
      setState("messages", (list) => [
        ...list,
        { info: { id: messageId, sessionID: sessionId, role: "assistant", time: { created: now } }, parts: [part] },
      ]);
      return;
    }
    const message = state.messages[index] as ConversationMessage;
    const duplicate = message.parts.some(
      (p) => p.type === "error" && (errorCode ? p.errorCode === errorCode : p.text === error),
    );
    if (duplicate) return;
    setState("messages", index, "parts", message.parts.length, errorPart(message.info.id));
  }

  /** A message of the selected session came or changed. */
  function applyMessage(info: ConversationMessage["info"]) {
    if (!isSelected(info.sessionID)) return;
    selectedMessageEvents++;
    if (info.role === "user")
      setState("messages", (list) => plainList(list.filter((m) => !m.info.id.startsWith("__optimistic_"))));
    const index = plainMessageIndex(info.id);
    if (index >= 0) setState("messages", index, "info", reconcile(info));
    else setState("messages", (list) => plainList([...list, { info, parts: [] }]));
  }

  /** A part of a message came or changed; `delta` is the piece a streamed text grew by. */
  function applyPart(part: MessagePart, delta: string | undefined) {
    const sessionId = part.sessionID;
    if (!isSelected(sessionId)) return;
    // A piece of a streamed text is not kept on disk; the whole part it ends in is.
    if (delta === undefined) selectedMessageEvents++;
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

  /** A part of a message of the selected session was removed. */
  function removePart(sessionId: string, messageId: string, partId: string) {
    if (!isSelected(sessionId)) return;
    const index = plainMessageIndex(messageId);
    if (index >= 0) setState("messages", index, "parts", (parts) => parts.filter((p) => p.id !== partId));
  }

  return {
    messages: () => state.messages,
    messagesVersion,
    setMessages: (messages: ConversationMessage[]) => setState("messages", messages),
    todos: () => state.todos,
    setTodos: (todos: TodoItem[]) => setState("todos", todos),
    selectSession,
    endShownSteps,
    approvalSummary: summaries.approvalSummary,
    userInputSummary: summaries.userInputSummary,
    removeSummary: summaries.removeSummary,
    showTurnError,
    applyMessage,
    applyPart,
    removePart,
    /** Empties the messages and todos. */
    clear() {
      setState("messages", []);
      setState("todos", []);
    },
  };
}
