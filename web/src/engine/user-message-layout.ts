// The layout records of the send path: how a user message's text and attachments were laid
// out when it was sent. A layout replaces the parts read from the message's text; one that comes
// before its message waits for it.
import type { UserMessageLayoutNode } from "../shell/command-types";
import type { HistoryMessages, OpenMessage } from "./history-messages";
import { isObject, type Json } from "./item-readers";
import type { MessagePart } from "./message-model";

type LayoutNode = UserMessageLayoutNode;

export interface Layout {
  ordinal?: number;
  nodes: LayoutNode[];
}

function validLayoutNode(node: unknown): LayoutNode | null {
  if (!isObject(node)) return null;
  if (node.type === "text") return typeof node.text === "string" ? { type: "text", text: node.text } : null;
  const { occurrenceId, transportPartIndex, path, name, attachmentType, presentation } = node;
  if (
    typeof occurrenceId !== "string" ||
    typeof transportPartIndex !== "number" ||
    typeof path !== "string" ||
    typeof name !== "string" ||
    (attachmentType !== "file" && attachmentType !== "image") ||
    (presentation !== "inline-reference" && presentation !== "trailing-attachment")
  ) {
    return null;
  }
  return { type: "attachment", occurrenceId, transportPartIndex, path, name, attachmentType, presentation };
}

/** A layout record's nodes and ordinal; null when the record is not a valid layout. */
export function validateLayout(record: Json): Layout | null {
  if (record.version !== 1 || !Array.isArray(record.nodes)) return null;
  const ordinal = record.userTurnOrdinal;
  if (ordinal !== undefined && !(Number.isInteger(ordinal) && (ordinal as number) >= 1)) return null;
  const nodes: LayoutNode[] = [];
  for (const raw of record.nodes) {
    const node = validLayoutNode(raw);
    if (!node) return null;
    nodes.push(node);
  }
  return ordinal === undefined ? { nodes } : { ordinal: ordinal as number, nodes };
}

/** Puts layouts on the user messages of one conversion; it ends with the conversion. */
export function createLayoutPlacement(messages: HistoryMessages) {
  let waitingLayout: Layout | null = null;
  const waitingByOrdinal = new Map<number, Layout>();

  const applyLayout = (target: OpenMessage, layout: Layout) => {
    const previous = target.message.parts;
    const used = new Set<MessagePart>();
    const imageUrl = (path: string): string | undefined => {
      const candidates = previous.filter(
        (p): p is MessagePart & { type: "image" } => p.type === "image" && !used.has(p),
      );
      const chosen = candidates.find((p) => p.path === path) ?? candidates.find((p) => !!p.url);
      if (!chosen) return undefined;
      used.add(chosen);
      return chosen.url;
    };
    target.message.parts = [];
    target.tools.clear();
    for (const node of layout.nodes) {
      if (node.type === "text") {
        messages.addPart(target, "text", { id: "", type: "text", text: node.text });
      } else if (node.attachmentType === "image") {
        const url = imageUrl(node.path);
        messages.addPart(target, "image", {
          id: "",
          type: "image",
          path: node.path,
          name: node.name,
          occurrenceId: node.occurrenceId,
          presentation: node.presentation,
          ...(url ? { url } : {}),
        });
      } else {
        messages.addPart(target, "file", {
          id: "",
          type: "file",
          path: node.path,
          name: node.name,
          occurrenceId: node.occurrenceId,
          presentation: node.presentation,
        });
      }
    }
    target.laidOut = true;
  };

  return {
    /** A layout record: onto the message of its ordinal, else the open or the last user message, else it waits. */
    place(layout: Layout) {
      const open = messages.current();
      if (layout.ordinal !== undefined) {
        const target = messages.userMessages[layout.ordinal - 1];
        if (target) applyLayout(target, layout);
        else waitingByOrdinal.set(layout.ordinal, layout);
      } else {
        const target =
          open?.message.info.role === "user" ? open : messages.userMessages[messages.userMessages.length - 1];
        if (target) applyLayout(target, layout);
        else waitingLayout = layout;
      }
    },
    /** A user message just read takes the layout that waited for it. */
    applyWaiting(target: OpenMessage) {
      const ordinal = messages.userMessages.indexOf(target) + 1;
      const byOrdinal = waitingByOrdinal.get(ordinal);
      if (byOrdinal) {
        waitingByOrdinal.delete(ordinal);
        applyLayout(target, byOrdinal);
      } else if (waitingLayout) {
        const layout = waitingLayout;
        waitingLayout = null;
        applyLayout(target, layout);
      }
    },
  };
}
