// What a send carries: the message parts for the engine and the layout record that tells how
// the user's text and attachments were arranged (chips inside the text, the rest after it).
import type { ConversationMessage, MessagePart } from "../engine/message-model";
import type { PromptPart, UserMessageLayout, UserMessageLayoutNode } from "../shell/command-types";
import type { StagedAttachment } from "./attachment-files";
import { type PromptNode, trimForSending } from "./prompt-model";

const SENT_AS_IMAGE = /\.(png|jpe?g|gif|webp)$/i;

/** An attachment goes as an image only when it is one of the formats the engine reads. */
export function sentPart(attachment: StagedAttachment): PromptPart {
  const type = attachment.type === "image" && SENT_AS_IMAGE.test(attachment.path) ? "image" : "file";
  return { type, path: attachment.path };
}

export interface BuiltMessage {
  parts: PromptPart[];
  layout: UserMessageLayout;
}

export function buildMessage(
  nodes: readonly PromptNode[],
  attachments: readonly StagedAttachment[],
  userTurnOrdinal?: number,
): BuiltMessage {
  const parts: PromptPart[] = [];
  const layoutNodes: UserMessageLayoutNode[] = [];
  const byId = new Map(attachments.map((a) => [a.id, a]));
  const referenced = new Set<string>();
  const addAttachment = (
    attachment: StagedAttachment,
    occurrenceId: string,
    presentation: "inline-reference" | "trailing-attachment",
  ) => {
    parts.push(sentPart(attachment));
    layoutNodes.push({
      type: "attachment",
      occurrenceId,
      transportPartIndex: parts.length - 1,
      path: attachment.path,
      name: attachment.name,
      attachmentType: attachment.type,
      presentation,
    });
  };
  for (const node of trimForSending(nodes)) {
    if (node.type === "text") {
      parts.push({ type: "text", text: node.text });
      layoutNodes.push({ type: "text", text: node.text });
      continue;
    }
    const attachment = byId.get(node.attachmentId);
    if (!attachment) continue;
    referenced.add(attachment.id);
    addAttachment(attachment, node.occurrenceId, "inline-reference");
  }
  for (const attachment of attachments) {
    if (!referenced.has(attachment.id)) addAttachment(attachment, `trailing:${attachment.id}`, "trailing-attachment");
  }
  const layout: UserMessageLayout = { version: 1, nodes: layoutNodes };
  if (userTurnOrdinal !== undefined) layout.userTurnOrdinal = userTurnOrdinal;
  return { parts, layout };
}

/**
 * The user's message as the conversation shows it while its send goes out (the engine's own
 * record replaces it): the text and the chips as they were laid out, images with their previews.
 */
export function optimisticMessage(
  sessionId: string,
  built: BuiltMessage,
  staged: readonly StagedAttachment[],
): ConversationMessage {
  const now = Date.now();
  const id = `__optimistic_${sessionId}_${now}`;
  const previews = new Map(staged.map((a) => [a.path, a.previewUrl]));
  const parts: MessagePart[] = built.layout.nodes.map((node, index) => {
    const base = { id: `part_${id}_${index}`, sessionID: sessionId, messageID: id };
    if (node.type === "text") return { ...base, type: "text", text: node.text };
    const common = {
      path: node.path,
      name: node.name,
      occurrenceId: node.occurrenceId,
      presentation: node.presentation,
    };
    if (node.attachmentType === "image")
      return { ...base, type: "image", ...common, previewUrl: previews.get(node.path) ?? undefined };
    return { ...base, type: "file", ...common };
  });
  return { info: { id, sessionID: sessionId, role: "user", time: { created: now } }, parts };
}
