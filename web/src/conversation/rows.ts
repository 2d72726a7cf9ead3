// Which messages get a row, where the progress indicators and reaction bars go, and the anchors
// of the user's own messages.
import { $RAW } from "solid-js/store";
import type { ConversationMessage, MessagePart, PermissionRequest } from "../engine/message-model";
import { DISPLAYABLE_TYPES } from "./display-items";
import type { ProgressStatus } from "./ThinkingIndicator";

const USER_ROW_TYPES = new Set(["text", "file", "image"]);
const ENDS_STANDALONE_INDICATOR = new Set([
  "text",
  "tool",
  "reasoning",
  "abort-summary",
  "transient-error",
  "user-input-summary",
]);

export function hasRow(message: ConversationMessage): boolean {
  const types = message.info.role === "user" ? USER_ROW_TYPES : DISPLAYABLE_TYPES;
  return message.parts.some((part) => types.has(part.type));
}

/** The indices of the messages between the user messages around `index`. */
function exchangeRange(messages: readonly ConversationMessage[], index: number): [number, number] {
  let start = index;
  while (start > 0 && messages[start - 1]?.info.role !== "user") start--;
  let end = index;
  while (end + 1 < messages.length && messages[end + 1]?.info.role !== "user") end++;
  return [start, end];
}

export function exchangeAssistantParts(messages: readonly ConversationMessage[], index: number): MessagePart[] {
  const [start, end] = exchangeRange(messages, index);
  return messages.slice(start, end + 1).flatMap((m) => (m.info.role === "assistant" ? m.parts : []));
}

export function indicatorStatus(messages: readonly ConversationMessage[], index: number): ProgressStatus {
  const running = exchangeAssistantParts(messages, index).some(
    (p) => p.type === "tool" && (p.state?.status === "pending" || p.state?.status === "running"),
  );
  return running ? "executing" : "thinking";
}

/**
 * The id under which an exchange's reply keeps its reaction: "reply_" and the ordinal of the user
 * message that opened the exchange (0 before the first). A live reply is named after the engine's
 * turn and the same reply read back from history after its place in the file, so neither name
 * outlives a restart; the user-turn ordinal is what both know, as the send path's layout records do.
 */
export function replyId(messages: readonly ConversationMessage[], index: number): string {
  return `reply_${userOrdinals(messages)[Math.min(index, messages.length - 1)] ?? 0}`;
}

/**
 * For each message, the number of user messages up to it (itself included). Read once per list
 * and remembered with it: every row asks for its reply's id, and a conversation of thousands of
 * messages is not counted through again for each row.
 */
const ordinalsByList = new WeakMap<readonly ConversationMessage[], { length: number; ordinals: Uint32Array }>();
export function userOrdinals(messages: readonly ConversationMessage[]): Uint32Array {
  const known = ordinalsByList.get(messages);
  if (known && known.length === messages.length) return known.ordinals;
  const ordinals = new Uint32Array(messages.length);
  let ordinal = 0;
  for (let i = 0; i < messages.length; i++) {
    if (messages[i]?.info.role === "user") ordinal++;
    ordinals[i] = ordinal;
  }
  ordinalsByList.set(messages, { length: messages.length, ordinals });
  return ordinals;
}

export function showsReactionBar(messages: readonly ConversationMessage[], index: number, running: boolean): boolean {
  const last = index === messages.length - 1;
  if (running && last) return false;
  const hasText = exchangeAssistantParts(messages, index).some(
    (p) => p.type === "text" && typeof p.text === "string" && p.text.trim() !== "",
  );
  if (!hasText) return false;
  for (let i = index + 1; i < messages.length && messages[i]?.info.role !== "user"; i++) {
    if ((messages[i]?.parts.length ?? 0) > 0) return false;
  }
  return true;
}

export interface TurnView {
  running: boolean;
  /** An unanswered user-input request is shown at the end of the list. */
  questionShown: boolean;
  expertOfferPending: boolean;
}

export function showsRowIndicator(messages: readonly ConversationMessage[], index: number, view: TurnView): boolean {
  return view.running && index === messages.length - 1 && !view.questionShown;
}

export function showsStandaloneIndicator(messages: readonly ConversationMessage[], view: TurnView): boolean {
  if (!view.running || messages.length === 0 || view.expertOfferPending || view.questionShown) return false;
  const last = messages[messages.length - 1]!;
  return last.info.role === "user" || !last.parts.some((p) => ENDS_STANDALONE_INDICATOR.has(p.type));
}

/** The active request when it is a question whose answer the conversation does not hold yet. */
export function unansweredQuestion(
  messages: readonly ConversationMessage[],
  request: PermissionRequest | null,
): PermissionRequest | null {
  if (!request || request.request_type !== "user_input") return null;
  const summaryId = `user-input-summary-part-${request.id}`;
  return messages.some((m) => m.parts.some((p) => p.id === summaryId)) ? null : request;
}

export interface Anchor {
  messageIndex: number;
  fullText: string;
}

export function conversationAnchors(messages: readonly ConversationMessage[]): Anchor[] {
  const anchors: Anchor[] = [];
  messages.forEach((message, messageIndex) => {
    if (message.info.role !== "user") return;
    const first = message.parts.find((p) => p.type === "text");
    const text = first && typeof first.text === "string" ? first.text.replace(/\s+/g, " ").trim() : "";
    if (text) anchors.push({ messageIndex, fullText: text });
  });
  return anchors;
}

/** Whether two readings of the anchors are the same: a reply that streams changes none of them. */
export function sameAnchors(a: readonly Anchor[], b: readonly Anchor[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    if (a[i]!.messageIndex !== b[i]!.messageIndex || a[i]!.fullText !== b[i]!.fullText) return false;
  }
  return true;
}

/**
 * The anchor shown as current: the last one at the end of the list, else the last whose row
 * top lies above the reading line, else the first.
 */
export function activeAnchor(
  anchors: readonly Anchor[],
  atBottom: boolean,
  rowTop: (messageIndex: number) => number | undefined,
  listTop: number,
  listHeight: number,
): number | null {
  if (anchors.length === 0) return null;
  if (atBottom) return anchors[anchors.length - 1]!.messageIndex;
  const line = listTop + Math.min(listHeight * 0.42, 260);
  // Rows lie in the order of their messages: the last anchor above the line is found by halving,
  // reading a few rows' places however many anchors there are. An anchor whose row has no place
  // counts as lying below the line.
  let low = 0;
  let high = anchors.length - 1;
  let found: number | null = null;
  while (low <= high) {
    const middle = (low + high) >> 1;
    const top = rowTop(anchors[middle]!.messageIndex);
    if (top !== undefined && top <= line) {
      found = anchors[middle]!.messageIndex;
      low = middle + 1;
    } else high = middle - 1;
  }
  return found ?? anchors[0]!.messageIndex;
}

/**
 * The messages behind a store's list (the list as it is when it is no store's): read without the
 * store's wrapping, which a conversation of thousands of messages would pay for every message
 * and part read. Reads of it are not watched.
 */
export function plainMessages(messages: readonly ConversationMessage[]): readonly ConversationMessage[] {
  return (messages as { [$RAW]?: readonly ConversationMessage[] })[$RAW] ?? messages;
}

/**
 * The whole conversation for a reader that goes through all of it: where the source counts its
 * changes, the plain messages, watched through that count alone; else the messages as given.
 */
export function watchedMessages(source: {
  messages: () => readonly ConversationMessage[];
  messagesVersion?: () => number;
}): readonly ConversationMessage[] {
  if (!source.messagesVersion) return source.messages();
  source.messagesVersion();
  return plainMessages(source.messages());
}

/** The session's folder: the newest message's recorded folder, else the session's own. */
export function sessionDirectory(messages: readonly ConversationMessage[], fallback: string | null): string | null {
  for (let i = messages.length - 1; i >= 0; i--) {
    const path = (messages[i]?.info as { path?: { cwd?: unknown } }).path;
    if (typeof path?.cwd === "string" && path.cwd.trim()) return path.cwd.trim();
  }
  return fallback?.trim() || null;
}
