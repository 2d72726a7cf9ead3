// The live converter's state, by owner: the conversation's (its id, a passing reconnect notice,
// the images the agent is being shown) and the turn's (its message, the texts and tool steps
// built so far; a new turn replaces it whole).
import { createImageViewTracker } from "./item-readers";
import type { UserInputQuestion } from "./message-model";

/** What the converter knows of one turn; a new turn starts from a fresh one. */
export interface LiveTurn {
  turnId: string;
  /** The assistant message of the turn; empty before any turn began. */
  messageId: string;
  /** The text so far of each part built from pieces (text, reasoning, command output). */
  texts: Map<string, string>;
  toolNames: Map<string, string>;
  titles: Map<string, string>;
  /** The text part of each of the agent's message items. */
  itemParts: Map<string, string>;
  reasoningPartId: string | null;
  /** The questions of each question call, whose output is no step of its own. */
  questionCalls: Map<string, UserInputQuestion[]>;
  responseItems: number;
  /** A turn that already ended with an error takes no second end from a following task_complete. */
  endedWithError: boolean;
}

function createLiveTurn(turnId: string, messageId: string): LiveTurn {
  return {
    turnId,
    messageId,
    texts: new Map(),
    toolNames: new Map(),
    titles: new Map(),
    itemParts: new Map(),
    reasoningPartId: null,
    questionCalls: new Map(),
    responseItems: 0,
    endedWithError: false,
  };
}

/** What the converter knows of its conversation; the converter owns it and it ends with the converter. */
export interface LiveConversation {
  conversationId: string;
  turn: LiveTurn;
  /** The reconnect notice shown while the engine retries, until the next known event. */
  notice: { messageId: string; partId: string } | null;
  images: ReturnType<typeof createImageViewTracker>;
}

export function createLiveConversation(conversationId: string): LiveConversation {
  return { conversationId, turn: createLiveTurn("", ""), notice: null, images: createImageViewTracker() };
}

export function startTurn(conversation: LiveConversation, turnId: string) {
  conversation.turn = createLiveTurn(turnId, `msg_${turnId}`);
  conversation.images.reset();
}
