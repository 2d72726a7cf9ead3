// Turns each engine event message of one conversation into the records that update the page's
// message model. One converter per conversation; the facade creates and drops them.
import {
  ABORT_NOTICE,
  isRetryingStreamError,
  mapErrorText,
  reconnectNoticeText,
  UNKNOWN_ERROR,
} from "../errors/error-text";
import {
  classifyResponseItem,
  createImageViewTracker,
  firstText,
  isObject,
  mapToolStatus,
  normaliseItem,
  readQuestions,
  readTodos,
  reasoningItemText,
  text,
} from "./item-readers";
import type { MessagePart, PartContent, ToolState, UiEvent, UserInputQuestion } from "./message-model";

/** Live command output keeps only its tail; the view never shows more than a few thousand characters. */
export const EXEC_OUTPUT_TAIL = 64 * 1024;
export const FUNCTION_OUTPUT_LIMIT = 2000;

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

const APPENDED_REASONING = new Set([
  "agent_reasoning",
  "agent_reasoning_delta",
  "reasoning_content_delta",
  "reasoning_raw_content_delta",
]);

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

function commandText(command: unknown): string {
  if (Array.isArray(command)) return command.map((part) => String(part)).join(" ");
  return text(command);
}

export function createLiveEventConverter(initialConversationId = "") {
  let conversationId = initialConversationId;
  let turnId = "";
  let messageId = "";
  let texts = new Map<string, string>();
  let toolNames = new Map<string, string>();
  let titles = new Map<string, string>();
  let itemParts = new Map<string, string>();
  let reasoningPartId: string | null = null;
  let notice: { messageId: string; partId: string } | null = null;
  let questionCalls = new Map<string, UserInputQuestion[]>();
  let responseItems = 0;
  // A turn that already ended with an error takes no second end from a following task_complete.
  let endedWithError = false;
  const images = createImageViewTracker();

  function startTurn(id: string) {
    turnId = id;
    messageId = `msg_${id}`;
    texts = new Map();
    toolNames = new Map();
    titles = new Map();
    itemParts = new Map();
    reasoningPartId = null;
    questionCalls = new Map();
    responseItems = 0;
    endedWithError = false;
    images.reset();
  }

  function convert(msg: unknown, conversation = "", turn = ""): UiEvent[] {
    if (!isObject(msg)) return [];
    if (conversation) {
      if (turn && conversation !== conversationId) turnId = "";
      conversationId = conversation;
    }
    if (turn && turn !== turnId) startTurn(turn);
    const recordTurn = turn || turnId;
    const withTurn = <T extends object>(properties: T): T & { turnID?: string } =>
      recordTurn ? { ...properties, turnID: recordTurn } : properties;
    const sessionID = conversationId;
    const turnKey = () => turnId || messageId;
    const out: UiEvent[] = [];

    const partUpdate = (part: PartContent, delta?: string) => {
      if (!messageId) return;
      const full = { ...part, sessionID, messageID: messageId } as MessagePart;
      out.push({
        type: "message.part.updated",
        properties: withTurn(delta !== undefined ? { part: full, delta } : { part: full }),
      });
    };
    const toolPart = (id: string, tool: string, state: ToolState) => partUpdate({ id, type: "tool", tool, state });
    const assistantInfo = () => {
      out.push({
        type: "message.updated",
        properties: { info: { id: messageId, sessionID, role: "assistant", time: { created: Date.now() } } },
      });
    };
    const reasoningId = () => {
      if (!reasoningPartId) reasoningPartId = `part_reasoning_${turnKey()}`;
      return reasoningPartId;
    };
    const appendReasoning = (piece: string) => {
      const id = reasoningId();
      const whole = (texts.get(id) ?? "") + piece;
      texts.set(id, whole);
      partUpdate({ id, type: "reasoning", text: whole }, piece);
    };
    const replaceReasoning = (body: string) => {
      const id = reasoningId();
      texts.set(id, body);
      partUpdate({ id, type: "reasoning", text: body });
    };
    const agentTextPart = (itemId: string) => {
      let id = itemParts.get(itemId);
      if (!id) {
        id = `part_agent_msg_${turnKey()}_${itemId}`;
        itemParts.set(itemId, id);
      }
      return id;
    };

    const type = text(msg.type);
    const retrying = isRetryingStreamError(type, msg.message);

    if (notice && KNOWN_EVENT_TYPES.has(type) && !retrying) {
      out.push({
        type: "message.part.removed",
        properties: withTurn({ sessionID, messageID: notice.messageId, partID: notice.partId }),
      });
      notice = null;
    }

    const responseItem =
      type === "response_item" || type === "raw_response_item" ? (msg.item ?? msg.payload) : undefined;
    const viewed = images.offer(msg, responseItem);
    if (viewed) {
      viewed.urls.forEach((url, index) =>
        partUpdate({ id: `part_view_image_content_${viewed.callId}_${index}`, type: "image", url }),
      );
      return out;
    }

    const callKey = () => firstText(msg.call_id, msg.id) || turnId;

    const handleResponseItem = (raw: unknown) => {
      const item = normaliseItem(raw);
      if (!item) return;
      responseItems += 1;
      const fallback = `ri_${responseItems}`;
      const classified = classifyResponseItem(item);
      if (!classified) return;
      switch (classified.kind) {
        case "message": {
          if (!classified.itemId) return;
          const id = agentTextPart(classified.itemId);
          if (texts.get(id) === classified.text) return;
          texts.set(id, classified.text);
          partUpdate({ id, type: "text", text: classified.text });
          return;
        }
        case "shell": {
          const id = `part_exec_${classified.callId || fallback}`;
          titles.set(id, classified.command);
          toolPart(id, "Bash", {
            status: mapToolStatus(classified.rawStatus),
            title: classified.command,
            input: { command: classified.command },
            output: null,
          });
          return;
        }
        case "function_call": {
          if (classified.name === "ask_user_question") {
            const questions = isObject(classified.args) ? readQuestions(classified.args.questions) : [];
            if (questions.length > 0 && classified.callId) questionCalls.set(classified.callId, questions);
            return;
          }
          // The engine also keeps a command as a call of its shell tool: the command's step shows it.
          if (classified.callId && titles.has(`part_exec_${classified.callId}`)) return;
          const id = `part_fc_${classified.callId || fallback}`;
          toolNames.set(id, classified.name);
          titles.set(id, classified.title);
          toolPart(id, classified.name === "shell" ? "Bash" : classified.name, {
            status: mapToolStatus(classified.rawStatus),
            title: classified.title,
            input: isObject(classified.args) ? classified.args : {},
          });
          return;
        }
        case "function_output": {
          if (questionCalls.has(classified.callId)) return;
          if (classified.callId && titles.has(`part_exec_${classified.callId}`)) return;
          const id = `part_fc_${classified.callId || fallback}`;
          const name = toolNames.get(id) ?? "";
          const title = titles.get(id) || name;
          const failed = classified.output.exitCode !== undefined && classified.output.exitCode !== 0;
          const output = classified.output.text.slice(0, FUNCTION_OUTPUT_LIMIT);
          toolPart(id, name === "shell" ? "Bash" : name || "Function", {
            status: failed ? "error" : "completed",
            title: title || "Function",
            output,
            error: failed ? output : null,
          });
          return;
        }
        case "web_search": {
          const id = `part_search_${classified.callId || fallback}`;
          toolPart(id, "WebSearch", {
            status: mapToolStatus(classified.rawStatus),
            title: `Search: ${classified.query}`,
            input: { query: classified.query },
          });
          return;
        }
        case "reasoning":
          replaceReasoning(classified.text);
          return;
        case "generic": {
          const id = `part_generic_${classified.callId || fallback}`;
          const failed = classified.rawStatus === "incomplete" || classified.rawStatus === "failed";
          toolPart(id, classified.tool, {
            status: mapToolStatus(classified.rawStatus),
            title: classified.tool,
            output: classified.output,
            error: failed ? classified.output : null,
          });
          return;
        }
      }
    };

    switch (type) {
      case "task_started":
        if (!messageId && turn) startTurn(turn);
        out.push({ type: "session.status", properties: withTurn({ sessionID, status: { type: "busy" as const } }) });
        if (messageId) assistantInfo();
        break;
      case "task_complete":
        if (endedWithError) break;
        out.push({ type: "session.idle", properties: withTurn({ sessionID }) });
        break;
      case "turn_aborted":
        if (!messageId && turn) startTurn(turn);
        if (messageId) {
          assistantInfo();
          partUpdate({ id: `part_abort_${turnKey()}`, type: "abort-summary", text: ABORT_NOTICE });
        }
        if (endedWithError) break;
        out.push({
          type: "session.aborted",
          properties: withTurn({ sessionID, reason: firstText(msg.reason) || "unknown" }),
        });
        break;
      case "error":
      case "stream_error":
        if (retrying) {
          if (!notice) notice = { messageId, partId: `part_recovery_issue_${turnKey()}` };
          out.push({ type: "session.status", properties: withTurn({ sessionID, status: { type: "busy" as const } }) });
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
        } else {
          const raw = firstText(msg.message) || (type === "stream_error" ? "Stream error" : UNKNOWN_ERROR);
          const code = type === "error" ? firstText(msg.error_code) || undefined : undefined;
          const mapped = mapErrorText(raw, code);
          endedWithError = true;
          out.push({
            type: "session.idle",
            properties: withTurn(
              mapped.code
                ? { sessionID, error: mapped.message, errorCode: mapped.code }
                : { sessionID, error: mapped.message },
            ),
          });
        }
        break;
      case "plan_update":
        out.push({ type: "todo.updated", properties: withTurn({ sessionID, todos: readTodos(msg) ?? [] }) });
        break;
      case "item_started":
      case "item_completed": {
        const item = normaliseItem(msg.item);
        if (!item) break;
        switch (item.type) {
          case "local_shell_call":
          case "function_call":
          case "function_call_output":
          case "web_search_call":
            handleResponseItem(item);
            break;
          case "todo_list":
          case "todo_list_item":
          case "todo":
            out.push({ type: "todo.updated", properties: withTurn({ sessionID, todos: readTodos(item) ?? [] }) });
            break;
          case "reasoning": {
            const body = reasoningItemText(item, false);
            if (body) replaceReasoning(body);
            break;
          }
          case "error":
            toolPart(firstText(item.id) ? `part_${text(item.id)}` : `part_error_${turnKey()}`, "Error", {
              status: "error",
              title: "Error",
              error: firstText(item.message) || UNKNOWN_ERROR,
            });
            break;
        }
        break;
      }
      case "agent_message_content_delta": {
        const delta = text(msg.delta);
        const itemId = text(msg.item_id);
        if (!delta || !itemId) break;
        const id = agentTextPart(itemId);
        const whole = (texts.get(id) ?? "") + delta;
        texts.set(id, whole);
        partUpdate({ id, type: "text", text: whole }, delta);
        break;
      }
      case "agent_reasoning_section_break":
        reasoningPartId = null;
        break;
      case "agent_reasoning_raw_content_delta": {
        const delta = text(msg.delta);
        if (delta) appendReasoning(delta);
        break;
      }
      case "agent_reasoning_raw_content":
        replaceReasoning(firstText(msg.text, msg.content));
        break;
      case "exec_command_begin": {
        const id = `part_exec_${callKey()}`;
        const command = commandText(msg.command);
        titles.set(id, command);
        texts.delete(id);
        toolPart(id, "Bash", { status: "running", title: command, input: { command }, output: null });
        break;
      }
      case "exec_command_output_delta": {
        const id = `part_exec_${callKey()}`;
        const chunk = decodeOutputChunk(text(msg.chunk));
        const whole = ((texts.get(id) ?? "") + chunk).slice(-EXEC_OUTPUT_TAIL);
        texts.set(id, whole);
        toolPart(id, "Bash", { status: "running", title: titles.get(id) ?? "", output: whole });
        break;
      }
      case "exec_command_end": {
        const id = `part_exec_${callKey()}`;
        const exitCode =
          typeof msg.exit_code === "number"
            ? msg.exit_code
            : typeof msg.exitCode === "number"
              ? msg.exitCode
              : undefined;
        const title = titles.get(id) || commandText(msg.command);
        const output = firstText(msg.formatted_output, msg.aggregated_output, msg.stdout) || texts.get(id) || "";
        texts.set(id, output);
        const failed = exitCode !== 0;
        const stderr = text(msg.stderr);
        toolPart(id, "Bash", {
          status: failed ? "error" : "completed",
          title,
          output,
          ...(failed && stderr ? { error: stderr } : {}),
        });
        break;
      }
      case "patch_apply_begin":
      case "patch_apply_end": {
        const id = `part_patch_${firstText(msg.id) || turnId}`;
        const begin = type === "patch_apply_begin";
        toolPart(id, "Edit", {
          status: begin ? "running" : "completed",
          title: begin ? "Applying changes..." : "Changes applied",
        });
        break;
      }
      case "mcp_tool_call_begin":
      case "mcp_tool_call_end": {
        const id = `part_mcp_${firstText(msg.id) || turnId}`;
        const server = text(msg.server);
        const tool = text(msg.tool);
        const begin = type === "mcp_tool_call_begin";
        const name = begin ? `mcp:${server}/${tool}` : (toolNames.get(id) ?? `mcp:${server}/${tool}`);
        const title = begin
          ? `${server}: ${tool}`
          : (titles.get(id) ?? (server || tool ? `${server}: ${tool}` : "MCP tool"));
        toolNames.set(id, name);
        titles.set(id, title);
        toolPart(id, name, { status: begin ? "running" : "completed", title });
        break;
      }
      case "web_search_begin":
      case "web_search_end": {
        const id = `part_search_${callKey()}`;
        const query = text(msg.query);
        const title = query ? `Search: ${query}` : (titles.get(id) ?? "Search");
        titles.set(id, title);
        toolPart(id, "WebSearch", {
          status: type === "web_search_begin" ? "running" : "completed",
          title,
          ...(query ? { input: { query } } : {}),
        });
        break;
      }
      case "view_image_tool_call": {
        const path = text(msg.path);
        toolPart(`part_view_image_${callKey()}`, "ViewImage", {
          status: "completed",
          title: path || "View image",
          ...(path ? { input: { path } } : {}),
        });
        break;
      }
      case "response_item":
      case "raw_response_item":
        handleResponseItem(responseItem);
        break;
      case "session_deleted":
        out.push({ type: "session.deleted", properties: { sessionID } });
        break;
      default:
        if (APPENDED_REASONING.has(type)) {
          const piece = firstText(msg.delta, msg.text, msg.content);
          if (piece) appendReasoning(piece);
        }
    }
    return out;
  }

  return { convert };
}
export type LiveEventConverter = ReturnType<typeof createLiveEventConverter>;
