// How each record of the engine's stream changes the session store's parts: one handler by
// record kind, applied one record at a time in arrival order.
import { track } from "../analytics/analytics";
import { ENGINE_DISCONNECTED, isSensitiveContent } from "../errors/error-text";
import { notifyDesktop } from "../notifications/notification-gate";
import type { ExecutionTracker } from "./execution-tracker";
import type { UiEvent } from "./message-model";
import type { createOpenedConversation, PendingPermission } from "./opened-conversation";
import type { createPendingRequests } from "./pending-requests";
import type { createSessionList } from "./session-list";
import { TEXTS } from "./session-texts";
import type { createTurnLedger } from "./turn-ledger";

type RecordOf<K extends UiEvent["type"]> = Extract<UiEvent, { type: K }>;
export type IdleProperties = RecordOf<"session.idle">["properties"];

export interface SessionRecordParts {
  tracker: ExecutionTracker;
  selectedSessionId: () => string | null;
  setError: (error: string | null) => void;
  markUnusable: () => void;
  list: ReturnType<typeof createSessionList>;
  ledger: ReturnType<typeof createTurnLedger>;
  conversation: ReturnType<typeof createOpenedConversation>;
  pending: ReturnType<typeof createPendingRequests>;
  endEngine: (how: { notice: boolean; generation?: number }) => void;
}

export function createSessionRecords(parts: SessionRecordParts) {
  const { tracker, list, ledger, conversation, pending } = parts;

  /** A turn ended of itself: its failure shows, its execution and status end, the person is told. */
  function handleIdle(properties: IdleProperties) {
    const { sessionID: sessionId, error, errorCode, turnID } = properties;
    if (!ledger.endTurn(sessionId, turnID)) return;
    const showsError = !!error && !error.startsWith("Reconnecting") && !error.startsWith("CLI process exited");
    if (showsError) conversation.showTurnError(sessionId, error, errorCode);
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
    list.touchSession(sessionId, (record) => (record.time.updated = Date.now()));
    ledger.setStatus(sessionId, "idle");
    ledger.turnEnded(sessionId);
    if (pending.hasPendingOf(sessionId)) void pending.refreshPendingPermissions().catch(() => {});
    notifyDesktop("Velquor", error ? TEXTS.failed : TEXTS.answered, sessionId);
  }

  const handlers: { [K in UiEvent["type"]]: (properties: RecordOf<K>["properties"]) => void } = {
    "session.status": ({ sessionID, status, turnID }) => {
      const running = status.type === "busy";
      ledger.setStatus(sessionID, running ? "running" : "idle");
      if (running) tracker.startExecution(sessionID, turnID);
    },
    "session.aborted": ({ sessionID, turnID }) => {
      if (!ledger.endTurn(sessionID, turnID)) return;
      tracker.finishExecution(sessionID, "aborted", turnID);
      ledger.setStatus(sessionID, "idle");
      ledger.turnEnded(sessionID);
      notifyDesktop("Velquor", TEXTS.aborted, sessionID);
    },
    "session.idle": handleIdle,
    "session.deleted": ({ sessionID }) => list.removeSession(sessionID),
    "message.updated": ({ info }) => {
      if (info.sessionID) {
        list.touchSession(info.sessionID, (session) => {
          session.time.updated = Date.now();
          if (
            info.role === "user" &&
            (session.lastUserMessageAt === null || info.time.created > session.lastUserMessageAt)
          ) {
            session.lastUserMessageAt = info.time.created;
          }
        });
      }
      conversation.applyMessage(info);
    },
    "message.part.updated": ({ part, delta, turnID }) => {
      tracker.trackToolStatus(part, turnID);
      conversation.applyPart(part, delta);
    },
    "message.part.removed": ({ sessionID, messageID, partID }) => conversation.removePart(sessionID, messageID, partID),
    "todo.updated": ({ sessionID, todos, turnID }) => {
      if (sessionID !== parts.selectedSessionId() || !Array.isArray(todos)) return;
      tracker.trackPlan(sessionID, todos, turnID);
      conversation.setTodos(todos);
    },
    "permission.asked": ({ request }) => {
      void pending.refreshPendingPermissions().catch(() => {});
      notifyDesktop(TEXTS.approvalTitle, TEXTS.approval, request.sessionID);
    },
    // Nobody could judge a request too long to show whole: the program refused it, and the
    // task shows what was refused where it was asked.
    "permission.refused": ({ request }) => conversation.approvalSummary(request as PendingPermission, "denied"),
    // The engine is gone: no turn goes on, no request waits for an answer, and no reply the page
    // still expects will come.
    "engine.disconnected": ({ generation }) => {
      parts.endEngine({ notice: true, generation });
      parts.markUnusable();
      parts.setError(TEXTS.disconnected);
    },
  };

  return {
    apply(record: UiEvent) {
      const handler = handlers[record.type] as ((properties: unknown) => void) | undefined;
      handler?.(record.properties);
    },
    handleIdle,
    /** A running turn of an engine that went away ends as cut off. */
    endCutOff: (sessionId: string) => handleIdle({ sessionID: sessionId, error: ENGINE_DISCONNECTED }),
  };
}
