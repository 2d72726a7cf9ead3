// The engine's requests that wait for the person (approvals and questions), the ones the page
// dismissed, and the ones whose answer the engine took. Its ids are the engine's: the engine's
// end (`endEngine`) ends its requests in one call, and a new connection clears the rest.
import type { Accessor } from "solid-js";
import { createStore } from "solid-js/store";
import { type EngineClient, unwrapResult } from "./engine-client";
import type { createRequestMemory } from "../conversation/request-memory";
import { createAnswerQueue } from "./answer-queue";
import { nativeRequestId } from "./permission-request";
import type { createOpenedConversation, PendingPermission } from "./opened-conversation";
import { withTimeout } from "./session-limits";
import { TEXTS } from "./session-texts";

/** Whether the engine took an answer; when not, the text of the failure. */
export type AnswerOutcome = { ok: true } | { ok: false; error: string };

export interface PendingRequestsOptions {
  currentClient: () => EngineClient | null;
  selectedSessionId: Accessor<string | null>;
  setError: (error: string | null) => void;
  report: (error: unknown, fallback?: string) => void;
  isDisposed: () => boolean;
  conversation: Pick<
    ReturnType<typeof createOpenedConversation>,
    "approvalSummary" | "userInputSummary" | "removeSummary"
  >;
  requestMemory: ReturnType<typeof createRequestMemory>;
}

export function createPendingRequests(options: PendingRequestsOptions) {
  const { currentClient, conversation, requestMemory } = options;
  const [state, setState] = createStore<{ pending: PendingPermission[] }>({ pending: [] });
  const dismissed = new Set<string>();
  // Requests whose answer the engine took (ids are the engine's, so forgotten with its state).
  const answered = new Set<string>();
  const answers = createAnswerQueue();

  async function refreshPendingPermissions(guard: () => boolean = () => true, timeoutMs?: number): Promise<void> {
    const client = currentClient();
    if (!client) return;
    try {
      const call = client.permission.list();
      const listed = unwrapResult(timeoutMs ? await withTimeout(call, timeoutMs, "permission.list") : await call);
      if (options.isDisposed() || currentClient() !== client || !guard()) return;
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
      if (options.isDisposed() || currentClient() !== client || !guard()) return;
      if (timeoutMs) throw error;
      options.report(error, TEXTS.refreshFailed);
    }
  }

  const failedAnswer = (error: unknown): AnswerOutcome => {
    options.report(error);
    return { ok: false, error: error instanceof Error ? error.message : "Unknown error" };
  };

  /** Marks an answered request, so that a listing made before the engine forgot it does not bring it back. */
  const markAnswered = (requestId: string) => {
    answered.add(requestId);
    dismissed.add(requestId);
    setState("pending", (list) => list.filter((r) => r.id !== requestId));
  };

  function respondPermission(requestId: string, reply: "approved" | "denied"): Promise<AnswerOutcome> {
    return answers.enqueue(async (): Promise<AnswerOutcome> => {
      const client = currentClient();
      if (!client) return { ok: false, error: "Unknown error" };
      // A second answer to a request the engine already took (a queued click) is spent.
      if (answered.has(requestId)) return { ok: true };
      options.setError(null);
      // The decision shows first, where the history will show it after a restart; an answer
      // the engine did not take removes it again.
      const request = state.pending.find((r) => r.id === requestId);
      if (request) conversation.approvalSummary(request, reply);
      let taken = false;
      try {
        unwrapResult(await client.permission.reply({ requestID: requestId, reply }));
        taken = true;
        markAnswered(requestId);
        await refreshPendingPermissions();
        return { ok: true };
      } catch (error) {
        if (!taken) conversation.removeSummary(`approval-summary-part-${requestId}`, `approval-summary-${requestId}`);
        return failedAnswer(error);
      }
    });
  }

  function respondUserInput(requestId: string, given: Record<string, string>): Promise<AnswerOutcome> {
    return answers.enqueue(async (): Promise<AnswerOutcome> => {
      const client = currentClient();
      if (!client) return { ok: false, error: "Unknown error" };
      if (answered.has(requestId)) return { ok: true };
      options.setError(null);
      const request = state.pending.find((r) => r.id === requestId);
      if (request) conversation.userInputSummary(request, given);
      try {
        unwrapResult(await client.permission.replyUserInput({ requestID: requestId, answers: given }));
        requestMemory.forget(requestId);
        markAnswered(requestId);
        return { ok: true };
      } catch (error) {
        conversation.removeSummary(`user-input-summary-part-${requestId}`, `user-input-summary-${requestId}`);
        return failedAnswer(error);
      }
    });
  }

  function dismissPendingPermissionsForSession(sessionId: string, dismissOptions: { notifyHost?: boolean } = {}) {
    const client = currentClient();
    if (!client) return;
    const requests = state.pending.filter((r) => r.sessionID === sessionId);
    if (requests.length === 0) return;
    const drafts = new Map<string, Record<string, string>>();
    for (const request of requests) {
      dismissed.add(request.id);
      if (request.request_type === "user_input") {
        const draft = requestMemory.draftAnswers(request.id);
        drafts.set(request.id, draft);
        conversation.userInputSummary(request, draft);
        requestMemory.forget(request.id);
      } else {
        conversation.approvalSummary(request, "denied");
      }
    }
    setState("pending", (list) => list.filter((r) => r.sessionID !== sessionId));
    if (dismissOptions.notifyHost === false) return;
    void Promise.all(
      requests.map((request) =>
        request.request_type === "user_input"
          ? client.permission.replyUserInput({ requestID: request.id, answers: drafts.get(request.id) ?? {} })
          : client.permission.reply({ requestID: request.id, reply: "denied" }),
      ),
    ).catch(() => {});
  }

  /**
   * Ends the requests of an engine that went away (of every engine without `generation`): they
   * can no longer be answered, and the shown task's stand as ended where they were asked.
   */
  function endOfEngine(generation: number | undefined) {
    const ofGone = (request: PendingPermission) =>
      generation === undefined || nativeRequestId(request.id)?.generation === generation;
    // The shown task's requests stand where they were asked; the program keeps what it showed
    // in each task's history, which shows them so wherever a task is opened.
    const selected = options.selectedSessionId();
    for (const request of state.pending) {
      if (!ofGone(request)) continue;
      dismissed.add(request.id);
      if (request.sessionID !== selected) continue;
      if (request.request_type === "user_input") conversation.userInputSummary(request, {}, true);
      else conversation.approvalSummary(request, "expired");
    }
    setState("pending", (list) => list.filter((request) => !ofGone(request)));
  }

  return {
    pendingPermissions: () => state.pending,
    setPendingPermissions: (pending: PendingPermission[]) => setState("pending", pending),
    permissionReplyBusy: answers.busy,
    hasPendingOf: (sessionId: string) => state.pending.some((r) => r.sessionID === sessionId),
    activePermission: (): PendingPermission | null => {
      const id = options.selectedSessionId();
      if (!id) return state.pending[0] ?? null;
      return state.pending.find((r) => r.sessionID === id) ?? null;
    },
    refreshPendingPermissions,
    respondPermission,
    respondUserInput,
    dismissPendingPermissionsForSession,
    endOfEngine,
    /** Empties the waiting requests and forgets which were answered. */
    clear() {
      setState("pending", []);
      answered.clear();
    },
  };
}
