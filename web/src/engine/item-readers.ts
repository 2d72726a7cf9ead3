// Lenient readers of the engine's items and event members, shared by the live converter and
// the history converter. Everything here takes untrusted JSON and never throws.
import type { TodoItem, TodoStatus, ToolStatus, UserInputQuestion } from "./message-model";

export type Json = Record<string, unknown>;

export function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** The first non-empty text among the values. */
export function firstText(...values: unknown[]): string {
  for (const value of values) if (typeof value === "string" && value !== "") return value;
  return "";
}

/** "AgentMessage" -> "agent_message". */
export function snakeCase(key: string): string {
  return key
    .replace(/([a-z0-9])([A-Z])/g, "$1_$2")
    .replace(/([A-Z])([A-Z][a-z])/g, "$1_$2")
    .toLowerCase();
}

/** An item with a `type`, or the single-key form {"AgentMessage": {...}}; null for anything else. */
export function normaliseItem(item: unknown): Json | null {
  if (!isObject(item)) return null;
  if (typeof item.type === "string") return item;
  const keys = Object.keys(item);
  const key = keys[0];
  if (keys.length !== 1 || key === undefined) return null;
  const inner = item[key];
  if (!isObject(inner)) return null;
  return { ...inner, type: snakeCase(key) };
}

const CONTENT_TEXT_TYPES = new Set(["input_text", "output_text", "text"]);

/** A text as it is; the `text` of an array's text elements joined; else empty. */
export function contentText(content: unknown): string {
  if (typeof content === "string") return content;
  if (!Array.isArray(content)) return "";
  let out = "";
  for (const element of content) {
    if (isObject(element) && CONTENT_TEXT_TYPES.has(text(element.type)) && typeof element.text === "string") {
      out += element.text;
    }
  }
  return out;
}

/** The readable text of a tool result object. */
export function readableText(value: Json): string {
  if (typeof value.content === "string" && value.content !== "") return value.content;
  const items = contentText(value.content_items);
  if (items) return items;
  if (Array.isArray(value.output)) {
    const output = contentText(value.output);
    if (output) return output;
  }
  if (typeof value.output === "string") return value.output;
  if (isObject(value.output)) return readableText(value.output);
  return "";
}

function exitCodeOf(value: Json): number | undefined {
  const metadata = value.metadata;
  if (isObject(metadata) && typeof metadata.exit_code === "number") return metadata.exit_code;
  return undefined;
}

function jsonText(value: unknown): string {
  try {
    return JSON.stringify(value) ?? "";
  } catch {
    return "";
  }
}

export interface ToolOutput {
  text: string;
  exitCode?: number;
}

/** The text and exit code of a function call's output, in any of its forms. */
export function readToolOutput(output: unknown): ToolOutput {
  if (typeof output === "string") {
    try {
      const parsed: unknown = JSON.parse(output);
      if (isObject(parsed)) return { text: readableText(parsed) || output, exitCode: exitCodeOf(parsed) };
    } catch {
      // plain text
    }
    return { text: output };
  }
  if (Array.isArray(output)) return { text: contentText(output) };
  if (isObject(output)) {
    let exitCode = exitCodeOf(output);
    if (exitCode === undefined && typeof output.success === "boolean") exitCode = output.success ? 0 : 1;
    return { text: readableText(output) || jsonText(output), exitCode };
  }
  return { text: "" };
}

export function mapToolStatus(status: unknown): ToolStatus {
  switch (status) {
    case "pending":
      return "pending";
    case "running":
    case "in_progress":
    case "processing":
      return "running";
    case "failed":
    case "incomplete":
    case "error":
      return "error";
    default:
      return "completed";
  }
}

function todoStatus(entry: Json): TodoStatus {
  const status = text(entry.status).toLowerCase();
  if (status === "completed" || entry.completed === true) return "completed";
  if (status === "in_progress" || status === "running" || status === "processing" || status === "active") {
    return "in_progress";
  }
  return "pending";
}

/** The todo list of a plan update or a todo item; null when the value holds no list. */
export function readTodos(source: unknown): TodoItem[] | null {
  if (!isObject(source)) return null;
  const list = [source.plan, source.items, source.todos, source.list, source.entries].find(Array.isArray) as
    | unknown[]
    | undefined;
  if (!list) return null;
  const todos: TodoItem[] = [];
  list.forEach((entry, index) => {
    if (!isObject(entry)) return;
    const content = firstText(entry.step, entry.text, entry.content, entry.title);
    if (!content) return;
    const id =
      typeof entry.id === "string" && entry.id !== ""
        ? entry.id
        : typeof entry.id === "number"
          ? String(entry.id)
          : `todo_${index}`;
    todos.push({ id, content, status: todoStatus(entry), priority: firstText(entry.priority) || "normal" });
  });
  return todos;
}

/** The questions of an `ask_user_question` call or a user-input request. */
export function readQuestions(value: unknown): UserInputQuestion[] {
  if (!Array.isArray(value)) return [];
  const questions: UserInputQuestion[] = [];
  for (const entry of value) {
    if (!isObject(entry)) continue;
    const header = text(entry.header);
    const question = text(entry.question);
    if (!header && !question) continue;
    const options = Array.isArray(entry.options)
      ? entry.options.flatMap((option) =>
          isObject(option) && typeof option.label === "string" && option.label !== ""
            ? [{ label: option.label, description: text(option.description) }]
            : [],
        )
      : [];
    questions.push({ header, question, options, multi_select: entry.multi_select === true });
  }
  return questions;
}

/** A reasoning item's text: summary texts, else raw content, else (optionally) content, else `text`. */
export function reasoningItemText(item: Json, withContent: boolean): string {
  const joined = (value: unknown) =>
    Array.isArray(value)
      ? value.map((entry) => (typeof entry === "string" ? entry : isObject(entry) ? text(entry.text) : "")).join("")
      : "";
  return (
    joined(item.summary_text) ||
    joined(item.raw_content) ||
    (withContent ? contentText(item.content) : "") ||
    text(item.text)
  );
}

// ---- response items --------------------------------------------------------------------------

export type ClassifiedItem =
  | { kind: "message"; text: string; itemId: string; role: string; content: unknown }
  | { kind: "shell"; command: string; callId: string; rawStatus: string }
  | {
      kind: "function_call";
      name: string;
      callId: string;
      args: unknown;
      title: string;
      rawStatus: string;
    }
  | { kind: "function_output"; callId: string; output: ToolOutput; item: Json }
  | { kind: "web_search"; query: string; callId: string; rawStatus: string }
  | { kind: "reasoning"; text: string }
  | { kind: "generic"; tool: string; callId: string; rawStatus: string; output: string };

function callIdOf(item: Json): string {
  return firstText(item.call_id, item.id);
}

function rawStatusOf(item: Json): string {
  return firstText(item.status) || "completed";
}

function parseArguments(value: unknown): unknown {
  if (typeof value !== "string") return value;
  try {
    return JSON.parse(value);
  } catch {
    return value;
  }
}

function functionTitle(name: string, args: unknown): string {
  if (isObject(args) && Array.isArray(args.command)) {
    const parts = args.command.map((part) => String(part));
    const lc = parts.indexOf("-lc");
    return (lc >= 0 ? parts.slice(lc + 1) : parts).join(" ");
  }
  return name;
}

function genericOutput(output: unknown): string {
  if (typeof output === "string") return output;
  if (Array.isArray(output)) return contentText(output);
  if (isObject(output)) return readableText(output) || jsonText(output);
  return "";
}

/** The kind and fields of a normalised response item; null for an item that shows nothing. */
export function classifyResponseItem(item: Json): ClassifiedItem | null {
  const type = text(item.type);
  switch (type) {
    case "message": {
      const body = contentText(item.content);
      if (!body) return null;
      return {
        kind: "message",
        text: body,
        itemId: firstText(item.id, item.item_id, item.call_id),
        role: text(item.role),
        content: item.content,
      };
    }
    case "local_shell_call": {
      const action = isObject(item.action) ? item.action : {};
      const command = Array.isArray(action.command) ? action.command.map((p) => String(p)).join(" ") : "";
      return { kind: "shell", command, callId: callIdOf(item), rawStatus: rawStatusOf(item) };
    }
    case "function_call": {
      const name = text(item.name);
      const args = parseArguments(item.arguments);
      return {
        kind: "function_call",
        name,
        callId: callIdOf(item),
        args,
        title: functionTitle(name, args),
        rawStatus: rawStatusOf(item),
      };
    }
    case "function_call_output":
      return { kind: "function_output", callId: callIdOf(item), output: readToolOutput(item.output), item };
    case "web_search_call": {
      const action = isObject(item.action) ? item.action : {};
      return { kind: "web_search", query: text(action.query), callId: callIdOf(item), rawStatus: rawStatusOf(item) };
    }
    case "reasoning": {
      const body = reasoningItemText(item, true);
      return body ? { kind: "reasoning", text: body } : null;
    }
    default:
      if (type.endsWith("_call") || type.endsWith("_call_output")) {
        return {
          kind: "generic",
          tool: firstText(item.title, item.name) || type,
          callId: callIdOf(item),
          rawStatus: rawStatusOf(item),
          output: genericOutput(item.output),
        };
      }
      return null;
  }
}

// ---- images the agent viewed ------------------------------------------------------------------

export interface ViewedImages {
  callId: string;
  urls: string[];
}

const IMAGE_OPEN = /^<image(?:\s+name=\[Image #\d+\])?>$/;

function imageAddress(element: unknown): string | null {
  if (!isObject(element)) return null;
  if (element.type !== "input_image" && element.type !== "image") return null;
  return firstText(element.image_url, element.url) || null;
}

function isTextElement(element: unknown, predicate: (value: string) => boolean): boolean {
  return (
    isObject(element) &&
    (element.type === "input_text" || element.type === "text") &&
    typeof element.text === "string" &&
    predicate(element.text)
  );
}

/** The image addresses of a user message's content; empty when any element is not an image. */
export function imagesOfContent(content: unknown): string[] {
  if (!Array.isArray(content)) return [];
  const urls: string[] = [];
  let i = 0;
  while (i < content.length) {
    const triple =
      isTextElement(content[i], (t) => IMAGE_OPEN.test(t.trim())) &&
      imageAddress(content[i + 1]) !== null &&
      isTextElement(content[i + 2], (t) => t.trim() === "</image>");
    if (triple) {
      urls.push(imageAddress(content[i + 1]) as string);
      i += 3;
      continue;
    }
    const url = imageAddress(content[i]);
    if (url === null) return [];
    urls.push(url);
    i += 1;
  }
  return urls;
}

const TRACKER_RESET_TYPES = new Set(["task_started", "task_complete", "turn_aborted", "user_message", "error"]);

/**
 * Follows the engine's way of showing an image to the agent: a view_image call, its output
 * "attached local image path", then a user message carrying the image. Yields the images of
 * that message with the call id.
 */
export function createImageViewTracker() {
  let calls = new Set<string>();
  let pending: string | null = null;
  return {
    offer(message: Json, responseItem: unknown): ViewedImages | null {
      const type = text(message.type);
      if (TRACKER_RESET_TYPES.has(type)) {
        calls = new Set();
        pending = null;
        return null;
      }
      if (type === "view_image_tool_call") {
        const key = callIdOf(message);
        if (key) calls.add(key);
      } else if (type === "agent_message") {
        pending = null;
      }
      const item = normaliseItem(responseItem);
      if (!item || item.type === "model_message_start") return null;
      const waiting = pending;
      pending = null;
      const callId = firstText(item.call_id, item.callId);
      if (item.type === "function_call" && item.name === "view_image" && callId) {
        calls.add(callId);
      } else if (
        item.type === "function_call_output" &&
        calls.has(callId) &&
        readToolOutput(item.output).text.trim() === "attached local image path"
      ) {
        pending = callId;
      } else if (waiting !== null && item.type === "message" && item.role === "user") {
        const urls = imagesOfContent(item.content);
        if (urls.length > 0) return { callId: waiting, urls };
      }
      return null;
    },
    reset() {
      calls = new Set();
      pending = null;
    },
  };
}
export type ImageViewTracker = ReturnType<typeof createImageViewTracker>;

// ---- execution ---------------------------------------------------------------------------------

const EXECUTION_ITEM_TYPES = new Set([
  "function_call",
  "custom_tool_call",
  "tool_call",
  "local_shell_call",
  "web_search_call",
  "computer_call",
]);
const EXECUTION_MESSAGE_TYPES = new Set([
  "exec_command_begin",
  "patch_apply_begin",
  "mcp_tool_call_begin",
  "web_search_begin",
  "view_image_tool_call",
  "plan_update",
]);

/** True for an event message that shows the agent doing something rather than only writing. */
export function isExecutionEvent(msg: unknown): boolean {
  if (!isObject(msg)) return false;
  const type = text(msg.type);
  if (EXECUTION_MESSAGE_TYPES.has(type)) return true;
  if (!["response_item", "raw_response_item", "item_started", "item_completed"].includes(type)) return false;
  const item = msg.item ?? msg.payload;
  return isObject(item) && EXECUTION_ITEM_TYPES.has(text(item.type));
}
