// Turns each engine event message of one conversation into the records that update the page's
// message model. One converter per conversation; the facade creates and drops them. The handlers
// of each kind of message are in live-handlers, the state they build on in live-state.
import { isObject } from "./item-readers";
import { createLiveHandlers } from "./live-handlers";
import { createLiveConversation, startTurn } from "./live-state";
import type { UiEvent } from "./message-model";

export function createLiveEventConverter(initialConversationId = "") {
  const conversation = createLiveConversation(initialConversationId);
  const handlers = createLiveHandlers(conversation);

  function convert(msg: unknown, conversationId = "", turn = ""): UiEvent[] {
    if (!isObject(msg)) return [];
    // A turn of another conversation is a new turn, whatever its id.
    let otherConversation = false;
    if (conversationId) {
      otherConversation = turn !== "" && conversationId !== conversation.conversationId;
      conversation.conversationId = conversationId;
    }
    if (turn && (otherConversation || turn !== conversation.turn.turnId)) startTurn(conversation, turn);
    return handlers.convert(msg, turn);
  }

  return { convert };
}
export type LiveEventConverter = ReturnType<typeof createLiveEventConverter>;
