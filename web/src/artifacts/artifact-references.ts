// The output artifacts announced in assistant replies, each with a stable id per block.
import type { ConversationMessage, TextPart } from "../engine/message-model";
import { splitArtifactSegments } from "./artifact-segments";

export interface ArtifactReference {
  /** Message id, part id and the block's index within the part, joined by ":". */
  id: string;
  path: string;
}

// A streaming part is updated in place, so an answer holds only for the text it was read from.
const byPart = new WeakMap<TextPart, { text: string; references: ArtifactReference[] }>();

export function artifactReferencesOfPart(part: TextPart): ArtifactReference[] {
  const text = typeof part.text === "string" ? part.text : "";
  const known = byPart.get(part);
  if (known && known.text === text) return known.references;
  const references: ArtifactReference[] = [];
  for (const segment of splitArtifactSegments(text)) {
    if (segment.kind === "artifact") {
      references.push({ id: `${part.messageID}:${part.id}:${references.length}`, path: segment.path });
    }
  }
  byPart.set(part, { text, references });
  return references;
}

export function allArtifactReferences(messages: readonly ConversationMessage[]): ArtifactReference[] {
  const references: ArtifactReference[] = [];
  for (const message of messages) {
    if (message.info.role !== "assistant") continue;
    for (const part of message.parts) if (part.type === "text") references.push(...artifactReferencesOfPart(part));
  }
  return references;
}

export function artifactReferencesSinceLastUserMessage(messages: readonly ConversationMessage[]): ArtifactReference[] {
  let last = -1;
  messages.forEach((message, index) => {
    if (message.info.role === "user") last = index;
  });
  return last < 0 ? [] : allArtifactReferences(messages.slice(last + 1));
}
