// Builds the conversation of a session with expert tasks from its replay segments: plain pieces
// through the history converter, and each logical expert task as one user message (rebuilt from
// its display) and one expert assistant message that gathers the parts of all its attempts.
// The expert-call markup shows in the replay as it showed live: never as text; a call the page
// did not take as an offer failed the task, and its notice stands where the markup was.
import { PROTOCOL_ERROR } from "../experts/turn-machine";
import { firstText, isExecutionEvent, isObject, type Json, normaliseItem, text } from "./item-readers";
import type { ConversationMessage, MessagePart, TodoItem } from "./message-model";
import { type ConvertedHistory, convertRolloutHistory, type RolloutConversionOptions } from "./rollout-converter";

const EXPERT_CALL = "<expert_call";

/** Whether an agent's text is (the start of) the expert-call markup, which the page never shows as text. */
export function isExpertCallText(value: string): boolean {
  const trimmed = value.trimStart();
  return trimmed !== "" && (EXPERT_CALL.startsWith(trimmed) || trimmed.startsWith(EXPERT_CALL));
}

export function expertMessageId(role: "assistant" | "user", sessionId: string, logicalTurnId: string): string {
  return `expert_${role}_${sessionId}_${logicalTurnId}`;
}

/** The user message of an expert task from the display its send recorded. */
export function expertUserMessage(
  sessionId: string,
  logicalTurnId: string,
  expert: Json | null,
  display: unknown,
  created: number,
): ConversationMessage {
  const id = expertMessageId("user", sessionId, logicalTurnId);
  const shown: Json = isObject(display) ? display : {};
  const layout = isObject(shown.layout) ? shown.layout : null;
  const nodes = layout && Array.isArray(layout.nodes) ? layout.nodes : null;
  const source = nodes ?? (Array.isArray(shown.parts) ? shown.parts : []);
  const parts: MessagePart[] = source.map((raw, index) => {
    const node: Json = isObject(raw) ? raw : {};
    const base = { id: `${id}_${index}`, sessionID: sessionId, messageID: id };
    if (node.type === "text") return { ...base, type: "text", text: text(node.text) };
    const path = text(node.path);
    if (nodes && node.type === "attachment") {
      const presentation =
        node.presentation === "inline-reference" || node.presentation === "trailing-attachment"
          ? { presentation: node.presentation }
          : {};
      return {
        ...base,
        type: node.attachmentType === "image" ? "image" : "file",
        path,
        name: text(node.name),
        occurrenceId: text(node.occurrenceId),
        ...presentation,
      } as MessagePart;
    }
    return {
      ...base,
      type: node.type === "image" ? "image" : "file",
      path,
      name: path.split(/[\\/]/).pop() ?? path,
    } as MessagePart;
  });
  return {
    info: { id, sessionID: sessionId, role: "user", time: { created }, logicalTurnID: logicalTurnId, expert },
    parts,
  };
}

interface Attempt {
  configurationId: string;
  logicalTurnId: string;
  continuation: boolean;
  expert: Json | null;
  submittedAt: number;
  internalStop: boolean;
  questionCallIds: string[];
  display: unknown;
}

function readAttempt(value: unknown): Attempt | null {
  if (!isObject(value)) return null;
  const context: Json = isObject(value.context) ? value.context : {};
  return {
    configurationId: text(context.configurationId),
    logicalTurnId: text(context.logicalTurnId),
    continuation: context.continuation === true,
    expert: isObject(context.expert) ? context.expert : null,
    submittedAt: typeof value.submittedAt === "number" ? value.submittedAt : Date.now(),
    internalStop: value.internalStop === true,
    questionCallIds: Array.isArray(value.expertQuestionCallIds)
      ? value.expertQuestionCallIds.filter((v) => typeof v === "string")
      : [],
    display: value.display,
  };
}

const XML_QUESTION_DROPPED = new Set([
  "agent_message",
  "agent_message_delta",
  "agent_message_content_delta",
  "item_started",
  "item_completed",
]);

function filterEvents(events: unknown[], attempt: Attempt, continuationStop: boolean): unknown[] {
  const xmlQuestion = attempt.questionCallIds.some((id) => id.startsWith("xml:"));
  const questionIds = new Set(attempt.questionCallIds);
  return events.filter((record) => {
    if (!isObject(record)) return false;
    const type = text(record.type);
    if (xmlQuestion && XML_QUESTION_DROPPED.has(type)) return false;
    if (continuationStop && type === "turn_aborted") return false;
    if (type === "response_item" || type === "raw_response_item") {
      const item = normaliseItem(record.item ?? record.payload);
      if (item && (item.type === "function_call" || item.type === "function_call_output")) {
        if (questionIds.has(firstText(item.call_id, item.callId))) return false;
      }
    }
    return true;
  });
}

/**
 * `turnRunning` tells that the session's turn is under way in this run: only the last segment
 * can hold it, so only there a turn the records leave open is still going.
 */
export function convertExpertReplay(
  replay: unknown,
  sessionId: string,
  options: RolloutConversionOptions = {},
): ConvertedHistory {
  const segments = isObject(replay) && Array.isArray(replay.segments) ? replay.segments : [];
  const lastSegment = segments.length - 1;
  const messages: ConversationMessage[] = [];
  let todos: TodoItem[] = [];
  let i = 0;
  while (i < segments.length) {
    const segment: Json = isObject(segments[i]) ? (segments[i] as Json) : {};
    const events = Array.isArray(segment.events) ? segment.events : [];
    const attempt = readAttempt(segment.attempt);
    if (!attempt) {
      const converted = convertRolloutHistory(events, sessionId, {
        turnRunning: options.turnRunning && i === lastSegment,
      });
      messages.push(...converted.messages);
      todos = converted.todos;
      i += 1;
      continue;
    }
    const group: Array<{ attempt: Attempt; events: unknown[]; last: boolean }> = [];
    while (i < segments.length) {
      const next: Json = isObject(segments[i]) ? (segments[i] as Json) : {};
      const nextAttempt = readAttempt(next.attempt);
      if (!nextAttempt || nextAttempt.logicalTurnId !== attempt.logicalTurnId) break;
      group.push({
        attempt: nextAttempt,
        events: Array.isArray(next.events) ? next.events : [],
        last: i === lastSegment,
      });
      i += 1;
    }
    const last = group[group.length - 1] as { attempt: Attempt; events: unknown[] };
    const lastEvents = last.events;
    const showBadge =
      last.attempt.continuation ||
      lastEvents.some(isExecutionEvent) ||
      (!last.attempt.questionCallIds.some((id) => id.startsWith("xml:")) &&
        lastEvents.some((e) => isObject(e) && e.type === "task_complete"));
    const expert = showBadge ? last.attempt.expert : null;
    const created = (group[0] as { attempt: Attempt }).attempt.submittedAt;
    messages.push(expertUserMessage(sessionId, attempt.logicalTurnId, expert, last.attempt.display, created));
    const assistantId = expertMessageId("assistant", sessionId, attempt.logicalTurnId);
    const assistant: ConversationMessage = {
      info: {
        id: assistantId,
        sessionID: sessionId,
        role: "assistant",
        time: { created },
        logicalTurnID: attempt.logicalTurnId,
        expert,
      },
      parts: [],
    };
    group.forEach((piece, index) => {
      const following = group[index + 1];
      const continuationStop = piece.attempt.internalStop && following?.attempt.continuation === true;
      // An attempt a continuation took over did not end cut off, however its records end; the
      // last attempt of a turn still running goes on.
      const goesOn = following?.attempt.continuation === true || (options.turnRunning === true && piece.last);
      const converted = convertRolloutHistory(filterEvents(piece.events, piece.attempt, continuationStop), sessionId, {
        turnRunning: goesOn,
      });
      const prefix = `${piece.attempt.configurationId}_`;
      // An offer the page took is recorded as the attempt's "xml:" question; any other call
      // (a continuation calling again, a call that did not parse) ended the task with the notice.
      const offered = piece.attempt.questionCallIds.some((id) => id.startsWith("xml:"));
      let refusedCall = false;
      for (const message of converted.messages) {
        if (message.info.role !== "assistant") continue;
        for (const part of message.parts) {
          if (part.type === "text" && isExpertCallText(part.text)) {
            refusedCall = !offered;
            continue;
          }
          assistant.parts.push({ ...part, id: prefix + part.id, messageID: assistantId });
        }
      }
      if (refusedCall) {
        assistant.parts.push({
          id: `${prefix}expert_call_refused`,
          sessionID: sessionId,
          messageID: assistantId,
          type: "error",
          text: PROTOCOL_ERROR,
        });
      }
      if (piece.events.some((e) => isObject(e) && e.type === "plan_update")) todos = converted.todos;
    });
    if (assistant.parts.length > 0) messages.push(assistant);
  }
  return { messages, todos };
}
