// The live converter's state, by owner: the conversation's (its id, a passing reconnect notice,
// the images the agent is being shown), the turn's (its message, the texts and tool steps built
// so far; a new turn replaces it whole), and what one event message adds (the records it yields).
import { createImageViewTracker, firstText, type Json } from "./item-readers";
import type { MessagePart, PartContent, ToolState, UiEvent, UserInputQuestion } from "./message-model";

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

/**
 * The records one event message yields, and the ways to build them. Records carry the turn the
 * message came with (or the turn under way); parts go to the turn's assistant message.
 */
export function createLiveStep(conversation: LiveConversation, msg: Json, turnArg: string) {
  const out: UiEvent[] = [];
  const recordTurn = turnArg || conversation.turn.turnId;
  const sessionID = conversation.conversationId;
  const turn = () => conversation.turn;
  const withTurn = <T extends object>(properties: T): T & { turnID?: string } =>
    recordTurn ? { ...properties, turnID: recordTurn } : properties;
  const turnKey = () => turn().turnId || turn().messageId;

  const partUpdate = (part: PartContent, delta?: string) => {
    const messageId = turn().messageId;
    if (!messageId) return;
    const full = { ...part, sessionID, messageID: messageId } as MessagePart;
    out.push({
      type: "message.part.updated",
      properties: withTurn(delta !== undefined ? { part: full, delta } : { part: full }),
    });
  };
  const reasoningId = () => {
    const current = turn();
    if (!current.reasoningPartId) current.reasoningPartId = `part_reasoning_${turnKey()}`;
    return current.reasoningPartId;
  };

  return {
    out,
    msg,
    sessionID,
    /** The turn the message came with; empty when it came with none. */
    turnArg,
    turn,
    withTurn,
    turnKey,
    /** The step a begin and end message share: its call id, else the turn's. */
    callKey: () => firstText(msg.call_id, msg.id) || turn().turnId,
    startTurn: (turnId: string) => startTurn(conversation, turnId),
    partUpdate,
    toolPart: (id: string, tool: string, state: ToolState) => partUpdate({ id, type: "tool", tool, state }),
    busy() {
      out.push({ type: "session.status", properties: withTurn({ sessionID, status: { type: "busy" as const } }) });
    },
    assistantInfo() {
      out.push({
        type: "message.updated",
        properties: { info: { id: turn().messageId, sessionID, role: "assistant", time: { created: Date.now() } } },
      });
    },
    appendReasoning(piece: string) {
      const id = reasoningId();
      const whole = (turn().texts.get(id) ?? "") + piece;
      turn().texts.set(id, whole);
      partUpdate({ id, type: "reasoning", text: whole }, piece);
    },
    replaceReasoning(body: string) {
      const id = reasoningId();
      turn().texts.set(id, body);
      partUpdate({ id, type: "reasoning", text: body });
    },
    /** The text part of one of the agent's message items. */
    agentTextPart(itemId: string) {
      const parts = turn().itemParts;
      let id = parts.get(itemId);
      if (!id) {
        id = `part_agent_msg_${turnKey()}_${itemId}`;
        parts.set(itemId, id);
      }
      return id;
    },
  };
}
export type LiveStep = ReturnType<typeof createLiveStep>;
