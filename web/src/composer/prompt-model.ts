// The composer's prompt as a list of nodes: text, and references to staged attachments
// (shown as chips inside the text). Caret positions are offsets into the visible text, where
// every reference counts as one object-replacement character.

export interface TextNode {
  type: "text";
  text: string;
}

export interface AttachmentReferenceNode {
  type: "attachment-reference";
  attachmentId: string;
  occurrenceId: string;
}

export type PromptNode = TextNode | AttachmentReferenceNode;

export const OBJECT_REPLACEMENT = "\uFFFC";

let occurrenceCounter = 0;

/** "reference_<ms>_<counter>": every chip gets its own, also for the same attachment. */
export function newOccurrenceId(now = Date.now()): string {
  occurrenceCounter += 1;
  return `reference_${now}_${occurrenceCounter}`;
}

export function referenceNode(attachmentId: string): AttachmentReferenceNode {
  return { type: "attachment-reference", attachmentId, occurrenceId: newOccurrenceId() };
}

/** Copies without empty text nodes, neighbouring text nodes joined. */
export function normaliseNodes(nodes: readonly PromptNode[]): PromptNode[] {
  const out: PromptNode[] = [];
  for (const node of nodes) {
    if (node.type === "text") {
      if (node.text === "") continue;
      const last = out[out.length - 1];
      if (last?.type === "text") out[out.length - 1] = { type: "text", text: last.text + node.text };
      else out.push({ type: "text", text: node.text });
    } else {
      out.push({ ...node });
    }
  }
  return out;
}

export function plainText(nodes: readonly PromptNode[]): string {
  return nodes.map((node) => (node.type === "text" ? node.text : "")).join("");
}

export function textToNodes(text: string): PromptNode[] {
  return text === "" ? [] : [{ type: "text", text }];
}

export function visibleText(nodes: readonly PromptNode[]): string {
  return nodes.map((node) => (node.type === "text" ? node.text : OBJECT_REPLACEMENT)).join("");
}

const visibleLength = (node: PromptNode) => (node.type === "text" ? node.text.length : 1);

/** Replaces the visible range [start, end) with `inserted`. */
export function spliceNodes(
  nodes: readonly PromptNode[],
  start: number,
  end: number,
  inserted: readonly PromptNode[],
): PromptNode[] {
  const before: PromptNode[] = [];
  const after: PromptNode[] = [];
  let offset = 0;
  for (const node of nodes) {
    const nodeStart = offset;
    const nodeEnd = offset + visibleLength(node);
    offset = nodeEnd;
    if (nodeEnd <= start) before.push(node);
    else if (nodeStart >= end) after.push(node);
    else if (node.type === "text") {
      // Cut at the bounds; a reference inside the range is dropped.
      if (nodeStart < start) before.push({ type: "text", text: node.text.slice(0, start - nodeStart) });
      if (nodeEnd > end) after.push({ type: "text", text: node.text.slice(end - nodeStart) });
    }
  }
  return normaliseNodes([...before, ...inserted, ...after]);
}

export function removeReferences(nodes: readonly PromptNode[], attachmentIds: ReadonlySet<string>): PromptNode[] {
  return normaliseNodes(nodes.filter((node) => node.type === "text" || !attachmentIds.has(node.attachmentId)));
}

export function removeOccurrence(nodes: readonly PromptNode[], occurrenceId: string): PromptNode[] {
  return normaliseNodes(nodes.filter((node) => node.type === "text" || node.occurrenceId !== occurrenceId));
}

/** Normalised, white space removed at both ends of the prompt, empty text nodes dropped. */
export function trimForSending(nodes: readonly PromptNode[]): PromptNode[] {
  const out = normaliseNodes(nodes);
  const first = out[0];
  if (first?.type === "text") out[0] = { type: "text", text: first.text.replace(/^\s+/u, "") };
  const lastIndex = out.length - 1;
  const last = out[lastIndex];
  if (last?.type === "text") out[lastIndex] = { type: "text", text: last.text.replace(/\s+$/u, "") };
  return out.filter((node) => node.type !== "text" || node.text !== "");
}
