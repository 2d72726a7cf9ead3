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
import type { LiveStep } from "./live-state";
import {
  callQuestions,
  callToolName,
  commandOutputOf,
  commandText,
  errorCodeOf,
  exitCodeOf,
  functionCallStep,
  functionOutcome,
  genericStep,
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

// ---- response items ------------------------------------------------------------------------------

type ItemHandlers = {
  [K in ClassifiedItem["kind"]]: (step: LiveStep, item: Extract<ClassifiedItem, { kind: K }>, fallback: string) => void;
};

const ITEM_HANDLERS: ItemHandlers = {
  message(step, item) {
    if (!item.itemId) return;
    const id = step.agentTextPart(item.itemId);
    const texts = step.turn().texts;
    if (texts.get(id) === item.text) return;
    texts.set(id, item.text);
    step.partUpdate({ id, type: "text", text: item.text });
  },
  shell(step, item, fallback) {
    const id = `part_exec_${item.callId || fallback}`;
    step.turn().titles.set(id, item.command);
    step.toolPart(id, "Bash", { ...shellCallStep(item), output: null });
  },
  function_call(step, item, fallback) {
    const turn = step.turn();
    if (item.name === "ask_user_question") {
      const questions = callQuestions(item);
      if (questions.length > 0 && item.callId) turn.questionCalls.set(item.callId, questions);
      return;
    }
    // The engine also keeps a command as a call of its shell tool: the command's step shows it.
    if (item.callId && turn.titles.has(`part_exec_${item.callId}`)) return;
    const id = `part_fc_${item.callId || fallback}`;
    turn.toolNames.set(id, item.name);
    turn.titles.set(id, item.title);
    step.toolPart(id, callToolName(item.name), functionCallStep(item));
  },
  function_output(step, item, fallback) {
    const turn = step.turn();
    if (turn.questionCalls.has(item.callId)) return;
    if (item.callId && turn.titles.has(`part_exec_${item.callId}`)) return;
    const id = `part_fc_${item.callId || fallback}`;
    const name = turn.toolNames.get(id) ?? "";
    const title = turn.titles.get(id) || name;
    const { failed, output } = functionOutcome(item);
    step.toolPart(id, callToolName(name) || "Function", {
      status: failed ? "error" : "completed",
      title: title || "Function",
      output,
      error: failed ? output : null,
    });
  },
  web_search(step, item, fallback) {
    step.toolPart(`part_search_${item.callId || fallback}`, "WebSearch", searchCallStep(item));
  },
  reasoning(step, item) {
    step.replaceReasoning(item.text);
  },
  generic(step, item, fallback) {
    step.toolPart(`part_generic_${item.callId || fallback}`, item.tool, genericStep(item));
  },
};

export function handleResponseItem(step: LiveStep, raw: unknown) {
  const item = normaliseItem(raw);
  if (!item) return;
  step.turn().responseItems += 1;
  const fallback = `ri_${step.turn().responseItems}`;
  const classified = classifyResponseItem(item);
  if (!classified) return;
  (ITEM_HANDLERS[classified.kind] as (step: LiveStep, item: ClassifiedItem, fallback: string) => void)(
    step,
    classified,
    fallback,
  );
}

// ---- event messages ------------------------------------------------------------------------------

type EventHandler = (step: LiveStep, msg: Json, type: string) => void;

const taskStarted: EventHandler = (step) => {
  if (!step.turn().messageId && step.turnArg) step.startTurn(step.turnArg);
  step.busy();
  if (step.turn().messageId) step.assistantInfo();
};

const taskComplete: EventHandler = (step) => {
  if (step.turn().endedWithError) return;
  step.out.push({ type: "session.idle", properties: step.withTurn({ sessionID: step.sessionID }) });
};

const turnAborted: EventHandler = (step, msg) => {
  if (!step.turn().messageId && step.turnArg) step.startTurn(step.turnArg);
  if (step.turn().messageId) {
    step.assistantInfo();
    step.partUpdate({ id: `part_abort_${step.turnKey()}`, type: "abort-summary", text: ABORT_NOTICE });
  }
  if (step.turn().endedWithError) return;
  step.out.push({
    type: "session.aborted",
    properties: step.withTurn({ sessionID: step.sessionID, reason: firstText(msg.reason) || "unknown" }),
  });
};

/** A retried stream error shows the reconnect notice; any other error ends the turn with its text. */
function errorHandler(notice: (step: LiveStep) => { messageId: string; partId: string }): EventHandler {
  return (step, msg, type) => {
    const { sessionID } = step;
    if (isRetryingStreamError(type, msg.message)) {
      const shown = notice(step);
      step.busy();
      if (!shown.messageId) return;
      step.out.push({
        type: "message.part.updated",
        properties: step.withTurn({
          part: {
            id: shown.partId,
            sessionID,
            messageID: shown.messageId,
            type: "transient-error" as const,
            text: reconnectNoticeText(text(msg.message)),
          },
        }),
      });
      return;
    }
    const raw = firstText(msg.message) || (type === "stream_error" ? "Stream error" : UNKNOWN_ERROR);
    const mapped = mapErrorText(raw, errorCodeOf(type, msg));
    step.turn().endedWithError = true;
    step.out.push({
      type: "session.idle",
      properties: step.withTurn(
        mapped.code
          ? { sessionID, error: mapped.message, errorCode: mapped.code }
          : { sessionID, error: mapped.message },
      ),
    });
  };
}

const todosUpdated = (step: LiveStep, source: unknown) =>
  step.out.push({
    type: "todo.updated",
    properties: step.withTurn({ sessionID: step.sessionID, todos: readTodos(source) ?? [] }),
  });

/** Items of the newer protocol that start and end; those that show a step go to their item handler. */
const itemEvent: EventHandler = (step, msg) => {
  const item = normaliseItem(msg.item);
  if (!item) return;
  switch (item.type) {
    case "local_shell_call":
    case "function_call":
    case "function_call_output":
    case "web_search_call":
      handleResponseItem(step, item);
      return;
    case "todo_list":
    case "todo_list_item":
    case "todo":
      todosUpdated(step, item);
      return;
    case "reasoning": {
      const body = reasoningItemText(item, false);
      if (body) step.replaceReasoning(body);
      return;
    }
    case "error":
      step.toolPart(firstText(item.id) ? `part_${text(item.id)}` : `part_error_${step.turnKey()}`, "Error", {
        status: "error",
        title: "Error",
        error: firstText(item.message) || UNKNOWN_ERROR,
      });
      return;
  }
};

const agentMessageContentDelta: EventHandler = (step, msg) => {
  const delta = text(msg.delta);
  const itemId = text(msg.item_id);
  if (!delta || !itemId) return;
  const id = step.agentTextPart(itemId);
  const texts = step.turn().texts;
  const whole = (texts.get(id) ?? "") + delta;
  texts.set(id, whole);
  step.partUpdate({ id, type: "text", text: whole }, delta);
};

const appendedReasoning: EventHandler = (step, msg) => {
  const piece = firstText(msg.delta, msg.text, msg.content);
  if (piece) step.appendReasoning(piece);
};

const execBegin: EventHandler = (step, msg) => {
  const id = `part_exec_${step.callKey()}`;
  const command = commandText(msg.command);
  step.turn().titles.set(id, command);
  step.turn().texts.delete(id);
  step.toolPart(id, "Bash", { status: "running", title: command, input: { command }, output: null });
};

const execOutputDelta: EventHandler = (step, msg) => {
  const id = `part_exec_${step.callKey()}`;
  const texts = step.turn().texts;
  const chunk = decodeOutputChunk(text(msg.chunk));
  const whole = ((texts.get(id) ?? "") + chunk).slice(-EXEC_OUTPUT_TAIL);
  texts.set(id, whole);
  step.toolPart(id, "Bash", { status: "running", title: step.turn().titles.get(id) ?? "", output: whole });
};

const execEnd: EventHandler = (step, msg) => {
  const id = `part_exec_${step.callKey()}`;
  const turn = step.turn();
  const exitCode = exitCodeOf(msg);
  const title = turn.titles.get(id) || commandText(msg.command);
  const output = commandOutputOf(msg) || turn.texts.get(id) || "";
  turn.texts.set(id, output);
  const failed = exitCode !== 0;
  const stderr = text(msg.stderr);
  step.toolPart(id, "Bash", {
    status: failed ? "error" : "completed",
    title,
    output,
    ...(failed && stderr ? { error: stderr } : {}),
  });
};

const patchApply: EventHandler = (step, msg, type) => {
  step.toolPart(
    `part_patch_${firstText(msg.id) || step.turn().turnId}`,
    "Edit",
    patchStep(type === "patch_apply_begin"),
  );
};

const mcpToolCall: EventHandler = (step, msg, type) => {
  const turn = step.turn();
  const id = `part_mcp_${firstText(msg.id) || turn.turnId}`;
  const server = text(msg.server);
  const tool = text(msg.tool);
  const begin = type === "mcp_tool_call_begin";
  const name = begin ? mcpToolName(msg) : (turn.toolNames.get(id) ?? mcpToolName(msg));
  const title = begin
    ? `${server}: ${tool}`
    : (turn.titles.get(id) ?? (server || tool ? `${server}: ${tool}` : "MCP tool"));
  turn.toolNames.set(id, name);
  turn.titles.set(id, title);
  step.toolPart(id, name, { status: begin ? "running" : "completed", title });
};

const webSearch: EventHandler = (step, msg, type) => {
  const id = `part_search_${step.callKey()}`;
  const titles = step.turn().titles;
  const query = text(msg.query);
  const title = query ? `Search: ${query}` : (titles.get(id) ?? "Search");
  titles.set(id, title);
  step.toolPart(id, "WebSearch", {
    status: type === "web_search_begin" ? "running" : "completed",
    title,
    ...(query ? { input: { query } } : {}),
  });
};

const viewImage: EventHandler = (step, msg) => {
  step.toolPart(`part_view_image_${step.callKey()}`, "ViewImage", viewImageStep(text(msg.path)));
};

/**
 * The handlers by message type; `notice` gives the reconnect notice of the conversation, made
 * when a retry first shows it.
 */
export function liveEventHandlers(
  notice: (step: LiveStep) => { messageId: string; partId: string },
): ReadonlyMap<string, EventHandler> {
  const error = errorHandler(notice);
  return new Map<string, EventHandler>(
    Object.entries({
      task_started: taskStarted,
      task_complete: taskComplete,
      turn_aborted: turnAborted,
      error,
      stream_error: error,
      plan_update: (step, msg) => todosUpdated(step, msg),
      item_started: itemEvent,
      item_completed: itemEvent,
      agent_message_content_delta: agentMessageContentDelta,
      agent_reasoning_section_break: (step) => {
        step.turn().reasoningPartId = null;
      },
      agent_reasoning_raw_content_delta: (step, msg) => {
        const delta = text(msg.delta);
        if (delta) step.appendReasoning(delta);
      },
      agent_reasoning_raw_content: (step, msg) => step.replaceReasoning(firstText(msg.text, msg.content)),
      agent_reasoning: appendedReasoning,
      agent_reasoning_delta: appendedReasoning,
      reasoning_content_delta: appendedReasoning,
      reasoning_raw_content_delta: appendedReasoning,
      exec_command_begin: execBegin,
      exec_command_output_delta: execOutputDelta,
      exec_command_end: execEnd,
      patch_apply_begin: patchApply,
      patch_apply_end: patchApply,
      mcp_tool_call_begin: mcpToolCall,
      mcp_tool_call_end: mcpToolCall,
      web_search_begin: webSearch,
      web_search_end: webSearch,
      view_image_tool_call: viewImage,
      response_item: (step, msg) => handleResponseItem(step, msg.item ?? msg.payload),
      raw_response_item: (step, msg) => handleResponseItem(step, msg.item ?? msg.payload),
      session_deleted: (step) => step.out.push({ type: "session.deleted", properties: { sessionID: step.sessionID } }),
    } satisfies Record<string, EventHandler>),
  );
}
