// The page's view of the engine's sessions: the session list, each session's turn state, the
// selected session's messages and todos, and the engine's pending requests. It applies the
// client's record stream to them, one record at a time in arrival order. Each kind of state is a
// part of its own, created here and ended by its owner; this store composes them.
import { type Accessor, batch, createEffect, on, onCleanup } from "solid-js";
import { type EngineClient, type EngineResult, unwrapResult } from "./engine-client";
import { createRequestMemory } from "../conversation/request-memory";
import type { EngineRecovery } from "./engine-recovery";
import { type ExecutionTracker, executionTracker } from "./execution-tracker";
import type { UiEvent } from "./message-model";
import { createOpenedConversation } from "./opened-conversation";
import { createPendingRequests } from "./pending-requests";
import { redactedText } from "./redacted-text";
import { createSessionList } from "./session-list";
import { createSessionRecords } from "./session-records";
import { createStallWatch } from "./stall-watch";
import { createTurnLedger, type SessionRunStatus } from "./turn-ledger";

export type { PendingPermission } from "./opened-conversation";
export type { AnswerOutcome } from "./pending-requests";
export { HISTORY_TIMEOUT_MS, STALL_LIMIT_MS } from "./session-limits";
export { TEXTS } from "./session-texts";
export type { SessionRunStatus } from "./turn-ledger";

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

function isClient(value: unknown): value is EngineClient {
  return typeof value === "object" && value !== null && "session" in value && "event" in value;
}

export function createSessionStore(options: SessionStoreOptions) {
  const tracker = options.tracker ?? executionTracker;
  let disposed = false;
  const isDisposed = () => disposed;
  const currentClient = (): EngineClient | null => {
    const value = options.client();
    return isClient(value) ? value : null;
  };
  const report = (error: unknown, fallback?: string) => {
    const text = error instanceof Error ? error.message : (fallback ?? "Unknown error");
    if (text) options.setError(text);
  };

  // Lives as long as the store; a listing of an engine replaced meanwhile is dropped.
  const list = createSessionList({ ...options, currentClient, report });
  // Ended by the selection: opening another session empties it.
  const conversation = createOpenedConversation({
    ...options,
    currentClient,
    isDisposed,
    touchSession: list.touchSession,
    refreshPendingPermissions: (guard, timeoutMs) => pending.refreshPendingPermissions(guard, timeoutMs),
  });
  // Ended by the engine: `endEngine` ends its turns in one call.
  const ledger = createTurnLedger({ onIdle: conversation.endShownSteps });
  // What is remembered of the requests while they wait, wherever the person goes meanwhile;
  // ended by the engine in `endEngine`.
  const requestMemory = createRequestMemory();
  // Ended by the engine: `endEngine` ends its requests in one call.
  const pending = createPendingRequests({ ...options, currentClient, report, isDisposed, conversation, requestMemory });

  /**
   * Ends, in one step, everything the page keeps of an engine that went away: it died, was found
   * wedged, or was stopped or replaced. Every turn it ran ends (its execution reported as failed;
   * with `notice`, as a turn cut off, in the words of a gone engine), the requests it asked can no
   * longer be answered (each task shows its own as ended where it was asked), nothing remembered
   * of them stays, and no reply the page expects of it will come. `generation` names the engine
   * when the program did; a request of another engine is not this one's to end.
   */
  const endEngine = (how: { notice: boolean; generation?: number }) => {
    if (!ledger.claimEngineEnd(currentClient())) return;
    batch(() => {
      for (const sessionId of ledger.running()) {
        if (how.notice) {
          records.endCutOff(sessionId);
        } else {
          tracker.finishExecution(sessionId, "failed", undefined);
          ledger.setStatus(sessionId, "idle");
        }
      }
      pending.endOfEngine(how.generation);
      requestMemory.end();
    });
    ledger.turnEnded();
  };

  const records = createSessionRecords({
    tracker,
    selectedSessionId: options.selectedSessionId,
    setError: options.setError,
    markUnusable: () => options.recovery?.markUnusable(),
    list,
    ledger,
    conversation,
    pending,
    endEngine,
  });

  const clearConversationState = () => {
    batch(() => {
      conversation.clear();
      pending.clear();
      ledger.clear();
    });
  };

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
              stall.heard();
              try {
                records.apply(record);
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

  // Watches while a turn runs on the current engine; stops with the store.
  const stall = createStallWatch({
    currentClient,
    anyRunning: ledger.anyRunning,
    setError: options.setError,
    recovery: options.recovery,
    isDisposed,
  });

  // An engine found wedged ends here as one that died (whoever found it so tells why).
  const stopEndListening = options.recovery?.onEngineEnded?.(() => endEngine({ notice: true }));
  onCleanup(() => stopEndListening?.());

  return {
    sessions: list.sessions,
    setSessions: list.setSessions,
    isListed: list.isListed,
    sessionStatusById: ledger.statuses,
    /**
     * The page's own change of a session's status. A turn the page ends itself (a stop) ends its
     * execution as stopped at once: the engine may never confirm it, and a later sweep of the
     * engine's turns ends only those still running.
     */
    setSessionStatus: (sessionId: string, status: SessionRunStatus) => {
      if (status === "idle") tracker.finishExecution(sessionId, "aborted");
      ledger.setStatus(sessionId, status);
    },
    /** The lifecycle stopped the engine (to stop, or to start another): its turns end with it. */
    endTurnsOfGoneEngine: () => endEngine({ notice: false }),
    endEngine,
    messages: conversation.messages,
    /** Changes with every change of the messages (see plainMessages). */
    messagesVersion: conversation.messagesVersion,
    setMessages: conversation.setMessages,
    todos: conversation.todos,
    setTodos: conversation.setTodos,
    pendingPermissions: pending.pendingPermissions,
    setPendingPermissions: pending.setPendingPermissions,
    permissionReplyBusy: pending.permissionReplyBusy,
    sessionsLoaded: list.sessionsLoaded,
    selectedSession: list.selectedSession,
    selectedSessionStatus: (): SessionRunStatus => {
      const id = options.selectedSessionId();
      return (id && ledger.statuses()[id]) || "idle";
    },
    activePermission: pending.activePermission,
    loadSessions: list.loadSessions,
    upsertOptimisticSession: list.upsertOptimisticSession,
    refreshPendingPermissions: pending.refreshPendingPermissions,
    selectSession: conversation.selectSession,
    respondPermission: pending.respondPermission,
    respondUserInput: pending.respondUserInput,
    dismissPendingPermissionsForSession: pending.dismissPendingPermissionsForSession,
    updateDraftUserInputAnswers: requestMemory.setDraftAnswers,
    /** What is remembered of the waiting requests (their cards' countdowns, choices and failures). */
    requestMemory,
    onRoundCompleted: ledger.onRoundCompleted,
    setOnSessionIdle: ledger.setOnSessionIdle,
    /** Empties messages, todos, pending requests and statuses (engine stop and every new connection). */
    clearConversationState,
    removeSession: list.removeSession,
  };
}
export type SessionStore = ReturnType<typeof createSessionStore>;
