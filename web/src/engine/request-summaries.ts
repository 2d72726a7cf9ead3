// Where the person's decisions on the engine's requests show in the opened conversation: an
// approval's decision and a questionnaire's answers, placed in the turn that asked, or taken out
// again when the engine did not take the answer. Part of the opened conversation, ended with it.
import type { Accessor } from "solid-js";
import type { SetStoreFunction } from "solid-js/store";
import type { ConversationMessage, MessagePart, PermissionRequest, TodoItem } from "./message-model";

/** A request of the engine that waits for the person, since when the page has it. */
export type PendingPermission = PermissionRequest & { receivedAt: number };

// A request left unanswered by an engine that went away stands before the notice that ended
// its turn, where it was asked.
const EXPIRED_ENDS_BEFORE: ReadonlyArray<MessagePart["type"]> = ["abort-summary", "error"];

export interface RequestSummariesOptions {
  state: { readonly messages: ConversationMessage[] };
  setState: SetStoreFunction<{ messages: ConversationMessage[]; todos: TodoItem[] }>;
  selectedSessionId: Accessor<string | null>;
}

export function createRequestSummaries(options: RequestSummariesOptions) {
  const { state, setState } = options;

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

  return { approvalSummary, userInputSummary, removeSummary };
}
