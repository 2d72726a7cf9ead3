// The history converter's handlers, one per kind of history record and one per kind of response
// item of the assistant: each reads its record into the messages under construction.
import {
  ABORT_NOTICE,
  isEngineConnectionFailure,
  isRetryingStreamError,
  mapErrorText,
  TURN_INTERRUPTED,
  UNKNOWN_ERROR,
} from "../errors/error-text";
import { isHiddenUserMessage, isSkillPlumbing } from "./hidden-items";
import type { HistoryMessages } from "./history-messages";
import type { HistoryRequests } from "./history-requests";
import type { HistoryTurns } from "./history-turns";
import {
  type ClassifiedItem,
  classifyResponseItem,
  firstText,
  isObject,
  type Json,
  normaliseItem,
  readTodos,
  text,
} from "./item-readers";
import type { TodoItem } from "./message-model";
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
import { userContentParts } from "./user-text";
import { type createLayoutPlacement, validateLayout } from "./user-message-layout";

/** The parts of one conversion the handlers build on; they end with the conversion. */
export interface HistoryConversion {
  messages: HistoryMessages;
  requests: HistoryRequests;
  turns: HistoryTurns;
  layouts: ReturnType<typeof createLayoutPlacement>;
  /** The call ids of skill calls, whose outputs are plumbing. */
  skillCalls: Set<string>;
  /** The latest plan of the records. */
  todos: TodoItem[];
}

type RecordHandler = (conversion: HistoryConversion, record: Json, type: string) => void;

// ---- response items of the assistant -------------------------------------------------------------

type ItemHandlers = {
  [K in ClassifiedItem["kind"]]: (conversion: HistoryConversion, item: Extract<ClassifiedItem, { kind: K }>) => void;
};

const ITEM_HANDLERS: ItemHandlers = {
  message({ messages }, item) {
    messages.addPart(messages.open("assistant"), "text", { id: "", type: "text", text: item.text });
  },
  reasoning({ messages }, item) {
    messages.addPart(messages.open("assistant"), "reasoning", { id: "", type: "reasoning", text: item.text });
  },
  shell({ messages }, item) {
    messages.mergeTool(
      `exec:${item.callId || item.command}`,
      `hist_tool_exec_${item.callId || messages.nextN()}`,
      "Bash",
      shellCallStep(item),
    );
  },
  function_call({ messages, requests }, item) {
    if (item.name === "ask_user_question") {
      requests.questionCall(item.callId, callQuestions(item));
      return;
    }
    messages.mergeTool(
      `function:${item.callId || item.title}`,
      `hist_tool_fc_${item.callId || messages.nextN()}`,
      callToolName(item.name),
      functionCallStep(item),
    );
  },
  function_output({ messages, requests }, item) {
    if (requests.answered(item.callId, item.output.text)) return;
    const key = `function:${item.callId || "unknown"}`;
    const known = messages.knownTool(key);
    const { failed, output } = functionOutcome(item);
    messages.mergeTool(
      key,
      `hist_tool_fc_${item.callId || messages.nextN()}`,
      known?.tool ?? (firstText(item.item.name) || "Function"),
      {
        status: failed ? "error" : "completed",
        title: known?.state.title || firstText(item.item.title, item.item.name) || "Function",
        output,
        error: failed ? output : null,
      },
    );
  },
  web_search({ messages }, item) {
    messages.mergeTool(
      `search:${item.callId || item.query}`,
      `hist_tool_search_${item.callId || messages.nextN()}`,
      "WebSearch",
      searchCallStep(item),
    );
  },
  generic({ messages }, item) {
    messages.mergeTool(
      `generic:${item.callId || item.tool}`,
      `hist_tool_generic_${messages.nextN()}`,
      item.tool,
      genericStep(item),
    );
  },
};

function assistantItem(conversion: HistoryConversion, item: Json) {
  const classified = classifyResponseItem(item);
  if (!classified) return;
  // The engine also keeps a command as a call of its shell tool and its output: the command's
  // step already shows both.
  if (
    (classified.kind === "function_call" || classified.kind === "function_output") &&
    classified.callId !== "" &&
    conversion.messages.knownTool(`exec:${classified.callId}`) !== undefined
  )
    return;
  (ITEM_HANDLERS[classified.kind] as (conversion: HistoryConversion, item: ClassifiedItem) => void)(
    conversion,
    classified,
  );
}

// ---- records -------------------------------------------------------------------------------------

const userMessage: RecordHandler = ({ messages, turns, layouts }, record) => {
  turns.ownPrompt();
  const target = messages.open("user");
  const message = record.message;
  messages.addUserParts(target, isObject(message) ? userContentParts(message.content) : userContentParts(message));
  layouts.applyWaiting(target);
};

const responseItem: RecordHandler = (conversion, record) => {
  const { messages, turns, layouts } = conversion;
  const item = normaliseItem(record.item ?? record.payload);
  if (!item || isHiddenUserMessage(item) || isSkillPlumbing(item, conversion.skillCalls)) return;
  if (item.role === "user") {
    turns.prompt();
    const target = messages.open("user");
    messages.addUserParts(target, userContentParts(item.content));
    layouts.applyWaiting(target);
  } else {
    assistantItem(conversion, item);
  }
};

const agentMessage: RecordHandler = ({ messages }, record) => {
  const body = text(record.message);
  if (!body) return;
  const target = messages.open("assistant");
  const last = target.message.parts[target.message.parts.length - 1];
  if (last?.type === "text") last.text = `${last.text}\n\n${body}`;
  else messages.addPart(target, "text", { id: "", type: "text", text: body });
};

const reasoning: RecordHandler = ({ messages }, record) => {
  const body = firstText(record.delta, record.text, record.content);
  if (!body) return;
  const target = messages.open("assistant");
  const last = target.message.parts[target.message.parts.length - 1];
  if (last?.type === "reasoning") last.text += body;
  else messages.addPart(target, "reasoning", { id: "", type: "reasoning", text: body });
};

/** The call id a step's begin and end records share. */
const callKeyOf = (record: Json) => firstText(record.call_id, record.id);

const execCommand: RecordHandler = ({ messages }, record, type) => {
  const callKey = callKeyOf(record);
  const command = commandText(record.command);
  const key = `exec:${callKey || command}`;
  const id = `hist_tool_exec_${callKey || messages.nextN()}`;
  if (type === "exec_command_begin") {
    messages.mergeTool(key, id, "Bash", { status: "running", title: command, input: { command }, output: null });
    return;
  }
  const failed = exitCodeOf(record) !== 0;
  const stderr = text(record.stderr);
  messages.mergeTool(key, id, "Bash", {
    status: failed ? "error" : "completed",
    title: command || undefined,
    output: commandOutputOf(record),
    error: failed && stderr ? stderr : undefined,
  });
  const part = messages.current()?.tools.get(key);
  if (part && !part.state.title) part.state.title = `exec:${callKey}`;
};

const mcpToolCall: RecordHandler = ({ messages }, record, type) => {
  const server = text(record.server);
  const tool = text(record.tool);
  const idPiece = text(record.id);
  const key = `mcp:${idPiece || `${server}:${tool}`}`;
  const begin = type === "mcp_tool_call_begin";
  const known = messages.knownTool(key);
  const name = !begin && known ? known.tool : mcpToolName(record);
  const title = !begin && known ? known.state.title : server || tool ? `${server}: ${tool}` : "MCP tool";
  messages.mergeTool(key, `hist_tool_mcp_${idPiece || messages.nextN()}`, name, {
    status: begin ? "running" : "completed",
    title,
  });
};

const patchApply: RecordHandler = ({ messages }, record, type) => {
  const idPiece = text(record.id) || messages.nextN();
  messages.mergeTool(`patch:${idPiece}`, `hist_tool_patch_${idPiece}`, "Edit", patchStep(type === "patch_apply_begin"));
};

const webSearch: RecordHandler = ({ messages }, record, type) => {
  const callKey = callKeyOf(record);
  const query = text(record.query);
  const key = `search:${callKey || query}`;
  const known = messages.knownTool(key);
  messages.mergeTool(key, `hist_tool_search_${callKey || messages.nextN()}`, "WebSearch", {
    status: type === "web_search_begin" ? "running" : "completed",
    title: query ? `Search: ${query}` : known?.state.title || "Search",
    ...(query ? { input: { query } } : {}),
  });
};

const viewImage: RecordHandler = ({ messages }, record) => {
  const callKey = callKeyOf(record);
  const path = text(record.path);
  messages.mergeTool(
    `view-image:${callKey || path}`,
    `hist_tool_view_image_${callKey || messages.nextN()}`,
    "ViewImage",
    viewImageStep(path),
  );
};

/** An error shows where it happened; an error (not a retried stream) also ends the turn. */
const error: RecordHandler = ({ messages, turns }, record, type) => {
  if (!isRetryingStreamError(type, record.message)) {
    // A turn cut off by its engine's end reads as interrupted: what the live view said
    // then (the next send restarts the engine) no longer holds when the history is read.
    const message = firstText(record.message);
    const mapped = mapErrorText(
      (isEngineConnectionFailure(message) ? TURN_INTERRUPTED : message) || UNKNOWN_ERROR,
      errorCodeOf(type, record),
    );
    messages.addPart(
      messages.open("assistant"),
      "error",
      mapped.code
        ? { id: "", type: "error", text: mapped.message, errorCode: mapped.code }
        : { id: "", type: "error", text: mapped.message },
    );
  }
  if (type === "error") turns.ended();
};

const turnAborted: RecordHandler = ({ messages, turns }) => {
  turns.ended();
  const target = messages.open("assistant");
  if (!target.message.parts.some((p) => p.type === "abort-summary")) {
    messages.addPart(target, "abort", { id: "", type: "abort-summary", text: ABORT_NOTICE });
  }
};

/** The handlers by record type; a record of any other type shows nothing. */
export const HISTORY_HANDLERS: ReadonlyMap<string, RecordHandler> = new Map<string, RecordHandler>(
  Object.entries({
    task_started: ({ turns }) => turns.started(),
    task_complete: ({ turns }) => turns.ended(),
    user_message: userMessage,
    velquor_user_message_layout: ({ layouts }, record) => {
      const layout = validateLayout(record);
      if (layout) layouts.place(layout);
    },
    agent_message: agentMessage,
    plan_update: (conversion, record) => {
      conversion.todos = readTodos(record) ?? [];
    },
    agent_reasoning_raw_content_delta: reasoning,
    agent_reasoning_raw_content: reasoning,
    agent_reasoning: reasoning,
    agent_reasoning_delta: reasoning,
    reasoning_content_delta: reasoning,
    reasoning_raw_content_delta: reasoning,
    exec_command_begin: execCommand,
    exec_command_end: execCommand,
    mcp_tool_call_begin: mcpToolCall,
    mcp_tool_call_end: mcpToolCall,
    patch_apply_begin: patchApply,
    patch_apply_end: patchApply,
    web_search_begin: webSearch,
    web_search_end: webSearch,
    view_image_tool_call: viewImage,
    error,
    stream_error: error,
    response_item: responseItem,
    raw_response_item: responseItem,
    approval_decision: ({ requests }, record) => requests.decided(record.payload),
    approval_request: ({ requests }, record) => requests.asked(record.payload),
    turn_aborted: turnAborted,
  } satisfies Record<string, RecordHandler>),
);
