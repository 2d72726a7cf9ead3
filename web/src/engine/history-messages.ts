// The messages a history conversion builds: the message open at the end (records of the same
// role add to it), its parts and tool steps, numbered in the order they came. One per conversion;
// it ends with the conversion.
import type { ConversationMessage, MessagePart, MessageRole, PartContent, ToolState } from "./message-model";

export interface OpenMessage {
  message: ConversationMessage;
  /** Its tool steps by the key that records of one step share. */
  tools: Map<string, MessagePart & { type: "tool" }>;
  /** Its parts were replaced by a layout record: the parts read from its text add nothing more. */
  laidOut: boolean;
}

function definedOnly<T extends object>(value: T): Partial<T> {
  return Object.fromEntries(Object.entries(value).filter(([, member]) => member !== undefined)) as Partial<T>;
}

export function createHistoryMessages(sessionID: string) {
  const messages: ConversationMessage[] = [];
  const userMessages: OpenMessage[] = [];
  let current: OpenMessage | null = null;
  let messageCounter = 0;
  let partCounter = 0;

  const close = () => {
    if (current && current.message.parts.length > 0) messages.push(current.message);
    current = null;
  };
  /** The open message when it has the role, else a new one. */
  const open = (role: MessageRole): OpenMessage => {
    if (current && current.message.info.role === role) return current;
    close();
    messageCounter += 1;
    const opened: OpenMessage = {
      message: { info: { id: `hist_${messageCounter}`, sessionID, role, time: { created: Date.now() } }, parts: [] },
      tools: new Map(),
      laidOut: false,
    };
    if (role === "user") userMessages.push(opened);
    current = opened;
    return opened;
  };
  const addPart = (target: OpenMessage, kind: string, content: PartContent, id?: string): MessagePart => {
    partCounter += 1;
    const part = {
      ...content,
      id: id ?? `${target.message.info.id}_${kind}_${partCounter}`,
      sessionID,
      messageID: target.message.info.id,
    } as MessagePart;
    target.message.parts.push(part);
    return part;
  };
  /** The tool step of the key in the open assistant message, if there is one. */
  const knownTool = (key: string) => (current?.message.info.role === "assistant" ? current.tools.get(key) : undefined);

  return {
    messages,
    userMessages,
    current: () => current,
    open,
    close,
    addPart,
    knownTool,
    /** The number the next part takes: the id of a step whose record names none. */
    nextN: () => String(partCounter + 1),
    /** Adds to the step of the key in the open assistant message (what a record leaves out stays), or starts it. */
    mergeTool(key: string, id: string, tool: string | undefined, state: Partial<ToolState>) {
      const target = open("assistant");
      const known = target.tools.get(key);
      if (known) {
        known.tool = tool ?? known.tool;
        known.state = { ...known.state, ...definedOnly(state) } as ToolState;
        return known;
      }
      const part = addPart(
        target,
        "tool",
        {
          id,
          type: "tool",
          tool: tool ?? "Function",
          state: { status: "completed", title: "", output: null, error: null, ...definedOnly(state) } as ToolState,
        },
        id,
      ) as MessagePart & { type: "tool" };
      target.tools.set(key, part);
      return part;
    },
    /** The text and attachment parts of a user message, each once; a laid-out message takes none. */
    addUserParts(target: OpenMessage, contents: PartContent[]) {
      if (target.laidOut) return;
      for (const content of contents) {
        if (content.type === "text") {
          const trimmed = content.text.trim();
          if (!trimmed) continue;
          if (target.message.parts.some((p) => p.type === "text" && p.text.trim() === trimmed)) continue;
          addPart(target, "text", content);
        } else if (content.type === "file" || content.type === "image") {
          const path = "path" in content ? content.path : undefined;
          if (path && target.message.parts.some((p) => p.type === content.type && "path" in p && p.path === path))
            continue;
          addPart(target, content.type, content);
        }
      }
    },
  };
}
export type HistoryMessages = ReturnType<typeof createHistoryMessages>;
