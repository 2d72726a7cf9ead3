// The requests a history shows: approvals and questions the program showed, the engine's
// question calls, and the answers and decisions that settle them. One per conversion.
import type { HistoryMessages } from "./history-messages";
import { firstText, isObject } from "./item-readers";
import type { ConversationMessage, MessagePart, UserInputQuestion } from "./message-model";
import { normalisePermissionRequest } from "./permission-request";

/** Reads "key"="value" pairs of a question call's output; the last of equal keys wins. */
export function parseAnswers(output: string): Record<string, string> {
  const answers: Record<string, string> = {};
  for (const match of output.matchAll(/"((?:[^"\\]|\\.)*)"\s*=\s*"((?:[^"\\]|\\.)*)"/g)) {
    answers[match[1] as string] = match[2] as string;
  }
  return answers;
}

interface Asked {
  part: MessagePart;
  message: ConversationMessage;
}

/** The request of a recorded request or decision payload; null when the payload is none. */
function readRequest(payload: unknown, sessionID: string, withGeneration: boolean) {
  if (!isObject(payload) || !("method" in payload) || !("params" in payload)) return null;
  const request = normalisePermissionRequest(
    withGeneration
      ? { id: payload.id, method: payload.method, params: payload.params, generation: payload.generation }
      : { id: payload.id, method: payload.method, params: payload.params },
    0,
  );
  const params = isObject(payload.params) ? payload.params : {};
  if (!firstText(params.conversationId, params.sessionId)) request.sessionID = sessionID;
  const idPiece = payload.id === undefined || payload.id === null ? "" : String(payload.id);
  return { request, params, idPiece, decision: payload.decision };
}

export function createHistoryRequests(messages: HistoryMessages, sessionID: string) {
  const questionCalls = new Map<string, UserInputQuestion[]>();
  // The requests the program showed and no answer has followed yet, by request id (approvals)
  // and by question call (questions): each stands where it was asked, as no longer answerable
  // until its answer turns up; a request still waiting in a turn under way is left to its card.
  const askedApprovals = new Map<string, Asked>();
  const askedQuestions = new Map<string, Asked>();

  return {
    /** An engine question call: its output carries the answers. */
    questionCall(callId: string, questions: UserInputQuestion[]) {
      if (callId) questionCalls.set(callId, questions);
    },

    /** The output of a call: the answers of a question when the call asked one (then true). */
    answered(callId: string, output: string): boolean {
      const asked = askedQuestions.get(callId);
      if (asked && asked.part.type === "user-input-summary") {
        askedQuestions.delete(callId);
        asked.part.user_input_summary = {
          questions: asked.part.user_input_summary.questions,
          answers: parseAnswers(output),
        };
        return true;
      }
      const questions = questionCalls.get(callId);
      if (!questions) return false;
      const target = messages.open("assistant");
      const id = `hist_user_input_summary_${callId || messages.nextN()}`;
      messages.addPart(
        target,
        "user_input",
        { id, type: "user-input-summary", user_input_summary: { questions, answers: parseAnswers(output) } },
        id,
      );
      return true;
    },

    /** A request the program showed: it stands where it was asked until its answer settles it. */
    asked(payload: unknown) {
      const read = readRequest(payload, sessionID, true);
      if (!read) return;
      const { request, params, idPiece } = read;
      const target = messages.open("assistant");
      if (request.request_type === "user_input") {
        // Its answers come as the output of the engine's question call; without a call id the
        // question is known by its request.
        const callId = firstText(params.callId, params.call_id) || `request_${request.id}`;
        if (askedQuestions.has(callId)) return;
        const id = `hist_user_input_summary_${callId}`;
        const part = messages.addPart(
          target,
          "user_input",
          {
            id,
            type: "user-input-summary",
            user_input_summary: { questions: request.request.questions, answers: {}, expired: true },
          },
          id,
        );
        askedQuestions.set(callId, { part, message: target.message });
        return;
      }
      const id = `hist_approval_summary_${request.id}_${messages.nextN()}`;
      const part = messages.addPart(
        target,
        "approval",
        {
          id,
          type: "approval-summary",
          approval_summary: { request, decision: "expired", content: request.permission },
        },
        id,
      );
      askedApprovals.set(idPiece, { part, message: target.message });
    },

    /** An approval's decision: it settles the request where it was asked, else stands on its own. */
    decided(payload: unknown) {
      const read = readRequest(payload, sessionID, false);
      if (!read || read.request.request_type === "user_input") return;
      const { request, idPiece } = read;
      const decision = read.decision === "approved" || read.decision === "approved_for_session" ? "approved" : "denied";
      const asked = askedApprovals.get(idPiece);
      if (asked && asked.part.type === "approval-summary") {
        askedApprovals.delete(idPiece);
        asked.part.approval_summary = { ...asked.part.approval_summary, decision };
        return;
      }
      const id = `hist_approval_summary_${idPiece || messages.nextN()}`;
      messages.addPart(
        messages.open("assistant"),
        "approval",
        { id, type: "approval-summary", approval_summary: { request, decision, content: request.permission } },
        id,
      );
    },

    /**
     * A turn's end settles its requests: those left unanswered stay as no longer answerable (the
     * next engine numbers its requests afresh, so no later answer is theirs).
     */
    settle() {
      askedApprovals.clear();
      askedQuestions.clear();
    },

    /** A request of the turn under way that waits for its answer shows as its live card. */
    withdrawWaiting() {
      for (const { part, message } of [...askedApprovals.values(), ...askedQuestions.values()]) {
        message.parts = message.parts.filter((p) => p !== part);
      }
    },
  };
}
export type HistoryRequests = ReturnType<typeof createHistoryRequests>;
