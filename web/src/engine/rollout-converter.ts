// Builds the conversation model of a stored session from its history records (the answer of
// morvanta_load_rollout_history): event messages as they are, response items and approval
// decisions wrapped as {type, payload}, and the user-message layout records of the send path.
// The handlers of each kind of record are in history-handlers; the parts they build on (the
// messages, the requests, the turns, the layouts) each in a module of its own.
import { skillCallIds } from "./hidden-items";
import { createHistoryHandlers } from "./history-handlers";
import { createHistoryMessages } from "./history-messages";
import { createHistoryRequests } from "./history-requests";
import { createHistoryTurns } from "./history-turns";
import { createImageViewTracker, isObject } from "./item-readers";
import type { ConversationMessage, TodoItem } from "./message-model";
import { endStepsOfEndedTurns } from "./unfinished-steps";
import { createLayoutPlacement } from "./user-message-layout";

export interface ConvertedHistory {
  messages: ConversationMessage[];
  todos: TodoItem[];
}

export interface RolloutConversionOptions {
  /** The session's turn is under way in this run: a turn the records leave open is still going. */
  turnRunning?: boolean;
}

export function convertRolloutHistory(
  records: unknown,
  sessionID: string,
  options: RolloutConversionOptions = {},
): ConvertedHistory {
  const conversion = historyConversion(records, sessionID, options);
  for (;;) {
    const step = conversion.next();
    if (step.done) return step.value;
  }
}

/** Records converted between two looks at the clock. */
const RECORDS_PER_LOOK = 64;

/**
 * The same conversion, handing the page's thread back every `sliceMs` milliseconds: a history of
 * thousands of messages is converted without holding the window's frames.
 */
export async function convertRolloutHistoryInSlices(
  records: unknown,
  sessionID: string,
  options: RolloutConversionOptions = {},
  sliceMs = 8,
): Promise<ConvertedHistory> {
  const conversion = historyConversion(records, sessionID, options);
  let until = performance.now() + sliceMs;
  for (let done = 0; ; done++) {
    const step = conversion.next();
    if (step.done) return step.value;
    if (done % RECORDS_PER_LOOK === 0 && performance.now() >= until) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      until = performance.now() + sliceMs;
    }
  }
}

/** The conversion, one step per record. */
function* historyConversion(
  records: unknown,
  sessionID: string,
  options: RolloutConversionOptions,
): Generator<void, ConvertedHistory, void> {
  const list = Array.isArray(records) ? records : [];
  const messages = createHistoryMessages(sessionID);
  const requests = createHistoryRequests(messages, sessionID);
  const turns = createHistoryTurns(messages, requests);
  const handlers = createHistoryHandlers({
    messages,
    requests,
    turns,
    layouts: createLayoutPlacement(messages),
    skillCalls: skillCallIds(list),
  });
  const images = createImageViewTracker();

  for (const record of list) {
    yield;
    if (!isObject(record) || typeof record.type !== "string") continue;
    const type = record.type;
    const responseItem =
      type === "response_item" || type === "raw_response_item" ? (record.item ?? record.payload) : undefined;
    const viewed = images.offer(record, responseItem);
    if (viewed) {
      const target = messages.open("assistant");
      viewed.urls.forEach((url, index) => {
        const id = `hist_view_image_${viewed.callId}_${index}`;
        messages.addPart(target, "image", { id, type: "image", url }, id);
      });
      continue;
    }
    handlers.handle(record, type);
  }
  if (!options.turnRunning) turns.endCutOff();
  messages.close();
  if (options.turnRunning) requests.withdrawWaiting();
  const shown = messages.messages.filter((message) => message.parts.length > 0);
  return { messages: endStepsOfEndedTurns(shown, options.turnRunning === true), todos: handlers.todos() };
}
