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
import { handlerTable } from "./handler-table";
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
import type { PartContent, TodoItem } from "./message-model";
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
import { userContentParts } from "./user-text";
import { type createLayoutPlacement, validateLayout } from "./user-message-layout";

/** The parts of one conversion the handlers build on; they end with the conversion. */
export interface HistoryParts {
  messages: HistoryMessages;
  requests: HistoryRequests;
  turns: HistoryTurns;
  layouts: ReturnType<typeof createLayoutPlacement>;
  /** The call ids of skill calls, whose outputs are plumbing. */
  skillCalls: Set<string>;
}

type RecordHandler = (record: Json, type: string) => void;
type ItemHandlers = {
  [K in ClassifiedItem["kind"]]: (item: Extract<ClassifiedItem, { kind: K }>) => void;
};

/** The call id a step's begin and end records share. */
const callKeyOf = (record: Json) => firstText(record.call_id, record.id);

/** The handlers of one conversion, over its parts; `todos` is the latest plan of the records. */
export function createHistoryHandlers({ messages, requests, turns, layouts, skillCalls }: HistoryParts) {
  const { open, addPart, nextN, mergeTool, knownTool, addUserParts } = messages;
  let todos: TodoItem[] = [];

  // ---- response items of the assistant ----

  const items: ItemHandlers = {
    message(item) {
      addPart(open("assistant"), "text", { id: "", type: "text", text: item.text });
    },
    reasoning(item) {
      addPart(open("assistant"), "reasoning", { id: "", type: "reasoning", text: item.text });
    },
    shell(item) {
      mergeTool(
        `exec:${item.callId || item.command}`,
        `hist_tool_exec_${item.callId || nextN()}`,
        "Bash",
        shellCallStep(item),
      );
    },
    function_call(item) {
      if (item.name === "ask_user_question") {
        requests.questionCall(item.callId, callQuestions(item));
        return;
      }
      mergeTool(
        `function:${item.callId || item.title}`,
        `hist_tool_fc_${item.callId || nextN()}`,
        callToolName(item.name),
        functionCallStep(item),
      );
    },
    function_output(item) {
      if (requests.answered(item.callId, item.output.text)) return;
      const key = `function:${item.callId || "unknown"}`;
      const known = knownTool(key);
      mergeTool(
        key,
        `hist_tool_fc_${item.callId || nextN()}`,
        known?.tool ?? (firstText(item.item.name) || "Function"),
        functionOutputStep(item, known?.state.title || firstText(item.item.title, item.item.name) || "Function"),
      );
    },
    web_search(item) {
      mergeTool(
        `search:${item.callId || item.query}`,
        `hist_tool_search_${item.callId || nextN()}`,
        "WebSearch",
        searchCallStep(item),
      );
    },
    generic(item) {
      mergeTool(`generic:${item.callId || item.tool}`, `hist_tool_generic_${nextN()}`, item.tool, genericStep(item));
    },
  };

  const assistantItem = (item: Json) => {
    const classified = classifyResponseItem(item);
    if (!classified) return;
    // The engine also keeps a command as a call of its shell tool and its output: the command's
    // step already shows both.
    if (
      (classified.kind === "function_call" || classified.kind === "function_output") &&
      classified.callId !== "" &&
      knownTool(`exec:${classified.callId}`) !== undefined
    )
      return;
    (items[classified.kind] as (item: ClassifiedItem) => void)(classified);
  };

  // ---- records ----

  const userParts = (contents: PartContent[]) => {
    const target = open("user");
    addUserParts(target, contents);
    layouts.applyWaiting(target);
  };

  /** Text and reasoning records add to the message's last part of their kind. */
  const appended = (kind: "text" | "reasoning", body: string, separator: string) => {
    const target = open("assistant");
    const last = target.message.parts[target.message.parts.length - 1];
    if (last?.type === kind) last.text = `${last.text}${separator}${body}`;
    else addPart(target, kind, { id: "", type: kind, text: body });
  };

  // A record of any other type shows nothing.
  const handlers = handlerTable<RecordHandler>([
    [["task_started"], () => turns.started()],
    [["task_complete"], () => turns.ended()],
    [
      ["user_message"],
      (record) => {
        turns.ownPrompt();
        const message = record.message;
        userParts(isObject(message) ? userContentParts(message.content) : userContentParts(message));
      },
    ],
    [
      ["velquor_user_message_layout"],
      (record) => {
        const layout = validateLayout(record);
        if (layout) layouts.place(layout);
      },
    ],
    [
      ["agent_message"],
      (record) => {
        const body = text(record.message);
        if (body) appended("text", body, "\n\n");
      },
    ],
    [
      ["plan_update"],
      (record) => {
        todos = readTodos(record) ?? [];
      },
    ],
    [
      [
        "agent_reasoning_raw_content_delta",
        "agent_reasoning_raw_content",
        "agent_reasoning",
        "agent_reasoning_delta",
        "reasoning_content_delta",
        "reasoning_raw_content_delta",
      ],
      (record) => {
        const body = firstText(record.delta, record.text, record.content);
        if (body) appended("reasoning", body, "");
      },
    ],
    [
      ["exec_command_begin", "exec_command_end"],
      (record, type) => {
        const callKey = callKeyOf(record);
        const command = commandText(record.command);
        const key = `exec:${callKey || command}`;
        const id = `hist_tool_exec_${callKey || nextN()}`;
        if (type === "exec_command_begin") {
          mergeTool(key, id, "Bash", { status: "running", title: command, input: { command }, output: null });
          return;
        }
        const failed = exitCodeOf(record) !== 0;
        const stderr = text(record.stderr);
        const part = mergeTool(key, id, "Bash", {
          status: failed ? "error" : "completed",
          title: command || undefined,
          output: commandOutputOf(record),
          error: failed && stderr ? stderr : undefined,
        });
        if (!part.state.title) part.state.title = `exec:${callKey}`;
      },
    ],
    [
      ["mcp_tool_call_begin", "mcp_tool_call_end"],
      (record, type) => {
        const server = text(record.server);
        const tool = text(record.tool);
        const idPiece = text(record.id);
        const key = `mcp:${idPiece || `${server}:${tool}`}`;
        const begin = type === "mcp_tool_call_begin";
        const known = knownTool(key);
        const name = !begin && known ? known.tool : mcpToolName(record);
        const title = !begin && known ? known.state.title : mcpTitle(server, tool);
        mergeTool(key, `hist_tool_mcp_${idPiece || nextN()}`, name, { status: begin ? "running" : "completed", title });
      },
    ],
    [
      ["patch_apply_begin", "patch_apply_end"],
      (record, type) => {
        const idPiece = text(record.id) || nextN();
        mergeTool(`patch:${idPiece}`, `hist_tool_patch_${idPiece}`, "Edit", patchStep(type === "patch_apply_begin"));
      },
    ],
    [
      ["web_search_begin", "web_search_end"],
      (record, type) => {
        const callKey = callKeyOf(record);
        const query = text(record.query);
        const key = `search:${callKey || query}`;
        const known = knownTool(key);
        mergeTool(key, `hist_tool_search_${callKey || nextN()}`, "WebSearch", {
          status: type === "web_search_begin" ? "running" : "completed",
          title: query ? `Search: ${query}` : known?.state.title || "Search",
          ...(query ? { input: { query } } : {}),
        });
      },
    ],
    [
      ["view_image_tool_call"],
      (record) => {
        const callKey = callKeyOf(record);
        const path = text(record.path);
        mergeTool(
          `view-image:${callKey || path}`,
          `hist_tool_view_image_${callKey || nextN()}`,
          "ViewImage",
          viewImageStep(path),
        );
      },
    ],
    // An error shows where it happened; an error (not a retried stream) also ends the turn.
    [
      ["error", "stream_error"],
      (record, type) => {
        if (!isRetryingStreamError(type, record.message)) {
          // A turn cut off by its engine's end reads as interrupted: what the live view said
          // then (the next send restarts the engine) no longer holds when the history is read.
          const message = firstText(record.message);
          const mapped = mapErrorText(
            (isEngineConnectionFailure(message) ? TURN_INTERRUPTED : message) || UNKNOWN_ERROR,
            errorCodeOf(type, record),
          );
          addPart(
            open("assistant"),
            "error",
            mapped.code
              ? { id: "", type: "error", text: mapped.message, errorCode: mapped.code }
              : { id: "", type: "error", text: mapped.message },
          );
        }
        if (type === "error") turns.ended();
      },
    ],
    [
      ["response_item", "raw_response_item"],
      (record) => {
        const item = normaliseItem(record.item ?? record.payload);
        if (!item || isHiddenUserMessage(item) || isSkillPlumbing(item, skillCalls)) return;
        if (item.role === "user") {
          turns.prompt();
          userParts(userContentParts(item.content));
        } else {
          assistantItem(item);
        }
      },
    ],
    [["approval_decision"], (record) => requests.decided(record.payload)],
    [["approval_request"], (record) => requests.asked(record.payload)],
    [
      ["turn_aborted"],
      () => {
        turns.ended();
        const target = open("assistant");
        if (!target.message.parts.some((p) => p.type === "abort-summary")) {
          addPart(target, "abort", { id: "", type: "abort-summary", text: ABORT_NOTICE });
        }
      },
    ],
  ]);

  return {
    handle(record: Json, type: string) {
      handlers.get(type)?.(record, type);
    },
    todos: () => todos,
  };
}
