// A step its turn began and never ended (the turn was stopped, cut off, or its engine went away)
// ends with the turn, and a passing reconnect notice goes with it: nothing in an ended turn still
// says it is running.
import type { ConversationMessage, MessagePart, ToolPart } from "./message-model";

function isUnfinished(part: MessagePart): part is ToolPart {
  return part.type === "tool" && (part.state?.status === "running" || part.state?.status === "pending");
}

const isPassing = (part: MessagePart) => part.type === "transient-error";

/** Whether a message holds a step still marked as running, or a passing reconnect notice. */
export function hasUnfinishedSteps(message: ConversationMessage): boolean {
  return message.parts.some((part) => isUnfinished(part) || isPassing(part));
}

/** The parts with every unfinished step ended (it never completed) and no reconnect notice; the same array when none is. */
export function endUnfinishedSteps(parts: MessagePart[]): MessagePart[] {
  if (!parts.some((part) => isUnfinished(part) || isPassing(part))) return parts;
  return parts
    .filter((part) => !isPassing(part))
    .map((part) => (isUnfinished(part) ? { ...part, state: { ...part.state, status: "error" } } : part));
}

/**
 * The messages with the steps of ended turns ended: every turn's, or, while the last turn still
 * runs, every turn's before the last prompt. The same objects where nothing changed.
 */
export function endStepsOfEndedTurns(messages: ConversationMessage[], lastTurnRunning: boolean): ConversationMessage[] {
  let runningFrom = messages.length;
  if (lastTurnRunning) {
    runningFrom = 0;
    for (let i = messages.length - 1; i >= 0; i--) {
      if (messages[i]?.info.role !== "user") continue;
      runningFrom = i;
      break;
    }
  }
  return messages.map((message, index) => {
    if (index >= runningFrom) return message;
    const parts = endUnfinishedSteps(message.parts);
    return parts === message.parts ? message : { ...message, parts };
  });
}
