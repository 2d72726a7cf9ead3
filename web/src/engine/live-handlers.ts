// The live converter's handlers, one per kind of engine event message and one per kind of
// response item: each reads its message and adds the records that update the message model.
import {
  ABORT_NOTICE,
  isRetryingStreamError,
  mapErrorText,
  reconnectNoticeText,
  UNKNOWN_ERROR,
} from "../errors/error-text";
import {
  type ClassifiedItem,
  classifyResponseItem,
  firstText,
  type Json,
  normaliseItem,
  readTodos,
  reasoningItemText,
  text,
} from "./item-readers";
import { handlerTable } from "./handler-table";
import { type LiveConversation, type LiveTurn, startTurn } from "./live-state";
import type { MessagePart, PartContent, ToolState, UiEvent } from "./message-model";
import {
  callQuestions,
  callToolName,
  commandOutputOf,
  commandText,
  errorCodeOf,
  exitCodeOf,
  functionCallStep,
  functionOutputStep,
  genericStep,
  mcpTitle,
  mcpToolName,
  patchStep,
  searchCallStep,
  shellCallStep,
  viewImageStep,
} from "./tool-steps";

/** Live command output keeps only its tail; the view never shows more than a few thousand characters. */
export const EXEC_OUTPUT_TAIL = 64 * 1024;

/** Decodes a base64 chunk taking each byte as one character; a chunk that is not base64 stays as it is. */
export function decodeOutputChunk(chunk: string): string {
  const compact = chunk.replace(/\s+/g, "");
  if (compact.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(compact)) return chunk;
  try {
    return atob(compact);
  } catch {
    return chunk;
  }
}

/** The message types after which a passing reconnect notice goes away. */
export const KNOWN_EVENT_TYPES: ReadonlySet<string> = new Set([
  "task_started",
  "task_complete",
  "turn_aborted",
  "error",
  "stream_error",
  "plan_update",
  "item_started",
  "item_completed",
  "agent_message_delta",
  "agent_message_content_delta",
  "agent_message",
  "agent_reasoning_raw_content_delta",
  "agent_reasoning_raw_content",
  "agent_reasoning",
  "agent_reasoning_delta",
  "reasoning_content_delta",
  "reasoning_raw_content_delta",
  "agent_reasoning_section_break",
  "exec_command_begin",
  "exec_command_output_delta",
  "exec_command_end",
  "patch_apply_begin",
  "patch_apply_end",
  "mcp_tool_call_begin",
  "mcp_tool_call_end",
  "web_search_begin",
  "web_search_end",
  "view_image_tool_call",
  "raw_response_item",
  "response_item",
]);

type EventHandler = (msg: Json, type: string) => void;
type ItemHandlers = {
  [K in ClassifiedItem["kind"]]: (item: Extract<ClassifiedItem, { kind: K }>, fallback: string) => void;
};

/** What the response item handlers build on; the event handlers give it. */
interface ItemParts {
  turn: () => LiveTurn;
  agentTextPart: (itemId: string) => string;
  partUpdate: (part: PartContent, delta?: string) => void;
  toolPart: (id: string, tool: string, state: ToolState) => void;
  replaceReasoning: (body: string) => void;
}

/** The handlers of response items by kind; the result reads one item. */
function createItemHandlers({ turn, agentTextPart, partUpdate, toolPart, replaceReasoning }: ItemParts) {
  const items: ItemHandlers = {
    message(item) {
      if (!item.itemId) return;
      const id = agentTextPart(item.itemId);
      const { texts } = turn();
      if (texts.get(id) === item.text) return;
      texts.set(id, item.text);
      partUpdate({ id, type: "text", text: item.text });
    },
    shell(item, fallback) {
      const id = `part_exec_${item.callId || fallback}`;
      turn().titles.set(id, item.command);
      toolPart(id, "Bash", { ...shellCallStep(item), output: null });
    },
    function_call(item, fallback) {
      const { questionCalls, titles, toolNames } = turn();
      if (item.name === "ask_user_question") {
        const questions = callQuestions(item);
        if (questions.length > 0 && item.callId) questionCalls.set(item.callId, questions);
        return;
      }
      // The engine also keeps a command as a call of its shell tool: the command's step shows it.
      if (item.callId && titles.has(`part_exec_${item.callId}`)) return;
      const id = `part_fc_${item.callId || fallback}`;
      toolNames.set(id, item.name);
      titles.set(id, item.title);
      toolPart(id, callToolName(item.name), functionCallStep(item));
    },
    function_output(item, fallback) {
      const { questionCalls, titles, toolNames } = turn();
      if (questionCalls.has(item.callId)) return;
      if (item.callId && titles.has(`part_exec_${item.callId}`)) return;
      const id = `part_fc_${item.callId || fallback}`;
      const name = toolNames.get(id) ?? "";
      const title = titles.get(id) || name;
      toolPart(id, callToolName(name) || "Function", functionOutputStep(item, title || "Function"));
    },
    web_search(item, fallback) {
      toolPart(`part_search_${item.callId || fallback}`, "WebSearch", searchCallStep(item));
    },
    reasoning(item) {
      replaceReasoning(item.text);
    },
    generic(item, fallback) {
      toolPart(`part_generic_${item.callId || fallback}`, item.tool, genericStep(item));
    },
  };

  const responseItem = (raw: unknown) => {
    const item = normaliseItem(raw);
    if (!item) return;
    const fallback = `ri_${++turn().responseItems}`;
    const classified = classifyResponseItem(item);
    if (classified) (items[classified.kind] as (item: ClassifiedItem, fallback: string) => void)(classified, fallback);
  };
  return responseItem;
}

/**
 * The step of a command as its begin, output and end messages build it: the turn keeps its title
 * and the output so far (its tail).
 */
function commandState({ texts, titles }: LiveTurn, id: string, msg: Json, type: string): ToolState {
  if (type === "exec_command_begin") {
    const command = commandText(msg.command);
    titles.set(id, command);
    texts.delete(id);
    return { status: "running", title: command, input: { command }, output: null };
  }
  if (type === "exec_command_output_delta") {
    const chunk = decodeOutputChunk(text(msg.chunk));
    const whole = ((texts.get(id) ?? "") + chunk).slice(-EXEC_OUTPUT_TAIL);
    texts.set(id, whole);
    return { status: "running", title: titles.get(id) ?? "", output: whole };
  }
  const title = titles.get(id) || commandText(msg.command);
  const output = commandOutputOf(msg) || texts.get(id) || "";
  texts.set(id, output);
  const failed = exitCodeOf(msg) !== 0;
  const stderr = text(msg.stderr);
  return { status: failed ? "error" : "completed", title, output, ...(failed && stderr ? { error: stderr } : {}) };
}

/**
 * The handlers of one conversation's converter, over its state. `convert` reads one message
 * (already placed in its conversation and turn) into records: records carry the turn the
 * message came with, or the turn under way; parts go to the turn's assistant message.
 */
export function createLiveHandlers(conversation: LiveConversation) {
  // The message being converted.
  let out: UiEvent[] = [];
  let messageTurn = "";
  let recordTurn = "";
  let sessionID = "";
  let callKey = "";

  // The turn under way: the converter's, or the one a message began.
  let turn = conversation.turn;
  const withTurn = <T extends object>(properties: T): T & { turnID?: string } =>
    recordTurn ? { ...properties, turnID: recordTurn } : properties;
  const turnKey = () => turn.turnId || turn.messageId;
  const partUpdate = (part: PartContent, delta?: string) => {
    const messageId = turn.messageId;
    if (!messageId) return;
    const full = { ...part, sessionID, messageID: messageId } as MessagePart;
    out.push({
      type: "message.part.updated",
      properties: withTurn(delta !== undefined ? { part: full, delta } : { part: full }),
    });
  };
  const toolPart = (id: string, tool: string, state: ToolState) => partUpdate({ id, type: "tool", tool, state });
  const busy = () =>
    out.push({ type: "session.status", properties: withTurn({ sessionID, status: { type: "busy" as const } }) });
  const assistantInfo = () =>
    out.push({
      type: "message.updated",
      properties: { info: { id: turn.messageId, sessionID, role: "assistant", time: { created: Date.now() } } },
    });
  const reasoningId = () => {
    const current = turn;
    if (!current.reasoningPartId) current.reasoningPartId = `part_reasoning_${turnKey()}`;
    return current.reasoningPartId;
  };
  const appendReasoning = (piece: string) => {
    const id = reasoningId();
    const { texts } = turn;
    const whole = (texts.get(id) ?? "") + piece;
    texts.set(id, whole);
    partUpdate({ id, type: "reasoning", text: whole }, piece);
  };
  const replaceReasoning = (body: string) => {
    const id = reasoningId();
    turn.texts.set(id, body);
    partUpdate({ id, type: "reasoning", text: body });
  };
  /** The text part of one of the agent's message items. */
  const agentTextPart = (itemId: string) => {
    const { itemParts } = turn;
    let id = itemParts.get(itemId);
    if (!id) {
      id = `part_agent_msg_${turnKey()}_${itemId}`;
      itemParts.set(itemId, id);
    }
    return id;
  };
  const todosUpdated = (source: unknown) =>
    out.push({ type: "todo.updated", properties: withTurn({ sessionID, todos: readTodos(source) ?? [] }) });
  /** A turn message that came before its turn began (the turn is known by the message only). */
  const startMessageTurn = () => {
    if (turn.messageId || !messageTurn) return;
    startTurn(conversation, messageTurn);
    turn = conversation.turn;
  };

  const responseItem = createItemHandlers({ turn: () => turn, agentTextPart, partUpdate, toolPart, replaceReasoning });

  // ---- event messages ----

  const handlers = handlerTable<EventHandler>([
    [
      ["task_started"],
      () => {
        startMessageTurn();
        busy();
        if (turn.messageId) assistantInfo();
      },
    ],
    [
      ["task_complete"],
      () => {
        if (!turn.endedWithError) out.push({ type: "session.idle", properties: withTurn({ sessionID }) });
      },
    ],
    [
      ["turn_aborted"],
      (msg) => {
        startMessageTurn();
        if (turn.messageId) {
          assistantInfo();
          partUpdate({ id: `part_abort_${turnKey()}`, type: "abort-summary", text: ABORT_NOTICE });
        }
        if (turn.endedWithError) return;
        out.push({
          type: "session.aborted",
          properties: withTurn({ sessionID, reason: firstText(msg.reason) || "unknown" }),
        });
      },
    ],
    // A retried stream error shows the reconnect notice; any other error ends the turn with its text.
    [
      ["error", "stream_error"],
      (msg, type) => {
        if (isRetryingStreamError(type, msg.message)) {
          if (!conversation.notice) {
            conversation.notice = { messageId: turn.messageId, partId: `part_recovery_issue_${turnKey()}` };
          }
          const notice = conversation.notice;
          busy();
          if (notice.messageId) {
            out.push({
              type: "message.part.updated",
              properties: withTurn({
                part: {
                  id: notice.partId,
                  sessionID,
                  messageID: notice.messageId,
                  type: "transient-error" as const,
                  text: reconnectNoticeText(text(msg.message)),
                },
              }),
            });
          }
          return;
        }
        const raw = firstText(msg.message) || (type === "stream_error" ? "Stream error" : UNKNOWN_ERROR);
        const mapped = mapErrorText(raw, errorCodeOf(type, msg));
        turn.endedWithError = true;
        out.push({
          type: "session.idle",
          properties: withTurn(
            mapped.code
              ? { sessionID, error: mapped.message, errorCode: mapped.code }
              : { sessionID, error: mapped.message },
          ),
        });
      },
    ],
    [["plan_update"], todosUpdated],
    // Items of the newer protocol that start and end; those that show a step go to their item handler.
    [
      ["item_started", "item_completed"],
      (msg) => {
        const item = normaliseItem(msg.item);
        if (!item) return;
        switch (item.type) {
          case "local_shell_call":
          case "function_call":
          case "function_call_output":
          case "web_search_call":
            responseItem(item);
            return;
          case "todo_list":
          case "todo_list_item":
          case "todo":
            todosUpdated(item);
            return;
          case "reasoning": {
            const body = reasoningItemText(item, false);
            if (body) replaceReasoning(body);
            return;
          }
          case "error":
            toolPart(firstText(item.id) ? `part_${text(item.id)}` : `part_error_${turnKey()}`, "Error", {
              status: "error",
              title: "Error",
              error: firstText(item.message) || UNKNOWN_ERROR,
            });
            return;
        }
      },
    ],
    [
      ["agent_message_content_delta"],
      (msg) => {
        const delta = text(msg.delta);
        const itemId = text(msg.item_id);
        if (!delta || !itemId) return;
        const id = agentTextPart(itemId);
        const { texts } = turn;
        const whole = (texts.get(id) ?? "") + delta;
        texts.set(id, whole);
        partUpdate({ id, type: "text", text: whole }, delta);
      },
    ],
    [
      ["agent_reasoning_section_break"],
      () => {
        turn.reasoningPartId = null;
      },
    ],
    [
      ["agent_reasoning_raw_content_delta"],
      (msg) => {
        const delta = text(msg.delta);
        if (delta) appendReasoning(delta);
      },
    ],
    [["agent_reasoning_raw_content"], (msg) => replaceReasoning(firstText(msg.text, msg.content))],
    [
      ["agent_reasoning", "agent_reasoning_delta", "reasoning_content_delta", "reasoning_raw_content_delta"],
      (msg) => {
        const piece = firstText(msg.delta, msg.text, msg.content);
        if (piece) appendReasoning(piece);
      },
    ],
    [
      ["exec_command_begin", "exec_command_output_delta", "exec_command_end"],
      (msg, type) => {
        const id = `part_exec_${callKey}`;
        toolPart(id, "Bash", commandState(turn, id, msg, type));
      },
    ],
    [
      ["patch_apply_begin", "patch_apply_end"],
      (msg, type) =>
        toolPart(`part_patch_${firstText(msg.id) || turn.turnId}`, "Edit", patchStep(type === "patch_apply_begin")),
    ],
    [
      ["mcp_tool_call_begin", "mcp_tool_call_end"],
      (msg, type) => {
        const { titles, toolNames, turnId } = turn;
        const id = `part_mcp_${firstText(msg.id) || turnId}`;
        const server = text(msg.server);
        const tool = text(msg.tool);
        const begin = type === "mcp_tool_call_begin";
        const name = begin ? mcpToolName(msg) : (toolNames.get(id) ?? mcpToolName(msg));
        const title = begin ? `${server}: ${tool}` : (titles.get(id) ?? mcpTitle(server, tool));
        toolNames.set(id, name);
        titles.set(id, title);
        toolPart(id, name, { status: begin ? "running" : "completed", title });
      },
    ],
    [
      ["web_search_begin", "web_search_end"],
      (msg, type) => {
        const id = `part_search_${callKey}`;
        const { titles } = turn;
        const query = text(msg.query);
        const title = query ? `Search: ${query}` : (titles.get(id) ?? "Search");
        titles.set(id, title);
        toolPart(id, "WebSearch", {
          status: type === "web_search_begin" ? "running" : "completed",
          title,
          ...(query ? { input: { query } } : {}),
        });
      },
    ],
    [
      ["view_image_tool_call"],
      (msg) => toolPart(`part_view_image_${callKey}`, "ViewImage", viewImageStep(text(msg.path))),
    ],
    [["response_item", "raw_response_item"], (msg) => responseItem(msg.item ?? msg.payload)],
    [["session_deleted"], () => out.push({ type: "session.deleted", properties: { sessionID } })],
  ]);

  return {
    convert(msg: Json, turnArg: string): UiEvent[] {
      out = [];
      turn = conversation.turn;
      messageTurn = turnArg;
      recordTurn = turnArg || turn.turnId;
      sessionID = conversation.conversationId;
      const type = text(msg.type);
      const notice = conversation.notice;
      if (notice && KNOWN_EVENT_TYPES.has(type) && !isRetryingStreamError(type, msg.message)) {
        out.push({
          type: "message.part.removed",
          properties: withTurn({ sessionID, messageID: notice.messageId, partID: notice.partId }),
        });
        conversation.notice = null;
      }
      const raw = type === "response_item" || type === "raw_response_item" ? (msg.item ?? msg.payload) : undefined;
      const viewed = conversation.images.offer(msg, raw);
      if (viewed) {
        viewed.urls.forEach((url, index) => {
          partUpdate({ id: `part_view_image_content_${viewed.callId}_${index}`, type: "image", url });
        });
        return out;
      }
      // The step a begin and end message share: its call id, else the turn's.
      callKey = firstText(msg.call_id, msg.id) || turn.turnId;
      handlers.get(type)?.(msg, type);
      return out;
    },
  };
}
