// Builds the conversation model of a stored session from its history records (the answer of
// morvanta_load_rollout_history): event messages as they are, response items and approval
// decisions wrapped as {type, payload}, and the user-message layout records of the send path.
import type { UserMessageLayoutNode } from "../shell/command-types";
import {
  ABORT_NOTICE,
  isEngineConnectionFailure,
  isRetryingStreamError,
  mapErrorText,
  TURN_INTERRUPTED,
  UNKNOWN_ERROR,
} from "../errors/error-text";
import {
  classifyResponseItem,
  createImageViewTracker,
  firstText,
  imagesOfContent,
  isObject,
  type Json,
  mapToolStatus,
  normaliseItem,
  readQuestions,
  readTodos,
  snakeCase,
  text,
} from "./item-readers";
import { FUNCTION_OUTPUT_LIMIT } from "./tool-steps";
import type {
  ConversationMessage,
  MessagePart,
  MessageRole,
  PartContent,
  TodoItem,
  ToolState,
  UserInputQuestion,
} from "./message-model";
import { normalisePermissionRequest } from "./permission-request";
import { endStepsOfEndedTurns } from "./unfinished-steps";

export interface ConvertedHistory {
  messages: ConversationMessage[];
  todos: TodoItem[];
}

// ---- user text ----------------------------------------------------------------------------------

const IMAGE_EXTENSIONS = /\.(png|jpe?g|gif|webp|bmp|svg|ico|x-icon|tiff?)$/i;
const ENVIRONMENT_BLOCK = /^\s*<environment_context>[\s\S]*?<\/environment_context>\s*/;
const ATTACHED_FILE_FOLLOW_UP =
  "Use this local filesystem path to inspect the attachment when needed. The file content is not included inline.";
const REFERENCE = new RegExp(
  [
    String.raw`<file\s+path=(?:"([^"]*)"|'([^']*)')\s*(?:\/>|>[\s\S]*?<\/file>)`,
    String.raw`<attachment\s+path=(?:"([^"]*)"|'([^']*)')\s*\/>`,
    String.raw`Attached file:[ \t]*([^\r\n]*)(?:\r?\n[ \t]*${ATTACHED_FILE_FOLLOW_UP.replace(/\./g, "\\.")}[ \t]*)?`,
    String.raw`Morvanta cannot attach image at \x60([^\x60]*)\x60: unsupported image \x60[^\x60]*\x60\.`,
  ].join("|"),
  "g",
);

const ATTRIBUTE_ENTITY = /&(?:(amp|quot|apos|lt|gt)|#x([0-9a-fA-F]{1,6})|#([0-9]{1,7}));/g;
const NAMED_ENTITIES: Readonly<Record<string, string>> = { amp: "&", quot: '"', apos: "'", lt: "<", gt: ">" };

/** An XML attribute value's text: its character references read back (the sending side
 * writes a path that way into the attachment tag); a reference that names no character stays. */
export function attributeText(value: string): string {
  return value.replace(ATTRIBUTE_ENTITY, (whole, name: string | undefined, hex: string | undefined, dec?: string) => {
    if (name) return NAMED_ENTITIES[name] ?? whole;
    const code = hex !== undefined ? parseInt(hex, 16) : parseInt(dec ?? "", 10);
    return code > 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff) ? String.fromCodePoint(code) : whole;
  });
}

function baseName(path: string): string {
  const pieces = path.split(/[\\/]/);
  return pieces[pieces.length - 1] ?? path;
}

function referencePart(rawPath: string): PartContent | null {
  const path = rawPath.trim();
  if (!path) return null;
  const kind = IMAGE_EXTENSIONS.test(path) ? "image" : "file";
  return kind === "image"
    ? { id: "", type: "image", path, name: baseName(path) }
    : { id: "", type: "file", path, name: baseName(path) };
}

/** The text and attachment parts of one user text (ids are given by the caller). */
export function parseUserText(raw: string): PartContent[] {
  const body = raw.replace(ENVIRONMENT_BLOCK, "");
  if (!body.trim()) return [];
  const parts: PartContent[] = [];
  const pushText = (piece: string) => {
    const trimmed = piece.trim();
    if (trimmed) parts.push({ id: "", type: "text", text: trimmed });
  };
  let last = 0;
  for (const match of body.matchAll(REFERENCE)) {
    pushText(body.slice(last, match.index));
    const attachment = match[3] ?? match[4];
    const path =
      attachment !== undefined
        ? attributeText(attachment)
        : (match.slice(1).find((group) => group !== undefined) ?? "");
    const part = referencePart(path);
    if (part) parts.push(part);
    last = (match.index ?? 0) + match[0].length;
  }
  pushText(body.slice(last));
  return parts;
}

function userContentParts(content: unknown): PartContent[] {
  if (typeof content === "string") return parseUserText(content);
  if (!Array.isArray(content)) return [];
  const parts: PartContent[] = [];
  let i = 0;
  while (i < content.length) {
    const triple = imagesOfContent(content.slice(i, i + 3));
    const element = content[i];
    if (
      triple.length === 1 &&
      content.length - i >= 3 &&
      isObject(element) &&
      element.type !== "input_image" &&
      element.type !== "image"
    ) {
      parts.push({ id: "", type: "image", url: triple[0] as string });
      i += 3;
      continue;
    }
    if (isObject(element)) {
      if (element.type === "input_image" || element.type === "image") {
        const url = firstText(element.image_url, element.url);
        if (url) parts.push({ id: "", type: "image", url });
      } else if ((element.type === "input_text" || element.type === "text") && typeof element.text === "string") {
        parts.push(...parseUserText(element.text));
      }
    } else if (typeof element === "string") {
      parts.push(...parseUserText(element));
    }
    i += 1;
  }
  return parts;
}

// ---- hidden user messages and skill plumbing -------------------------------------------------------

const SKILL_BLOCK = /^<skill>\n<name>.+<\/name>\n<path>.+<\/path>\n[\s\S]*\n<\/skill>$/;

function isInjectedContext(body: string): boolean {
  if (body.startsWith("<skills_instructions>") && body.endsWith("</skills_instructions>")) return true;
  if (
    ["# AGENTS.md instructions for ", "<user_instructions>", "<Plan Mode", "<plan-mode-instructions>"].some((p) =>
      body.startsWith(p),
    )
  ) {
    return true;
  }
  const lowered = body.trimStart().toLowerCase();
  return lowered.startsWith("<environment_context>") || lowered.startsWith("<user_shell_command>");
}

function isHiddenUserMessage(item: Json): boolean {
  if (item.type !== "message" || item.role !== "user" || !Array.isArray(item.content) || item.content.length === 0) {
    return false;
  }
  const texts: string[] = [];
  for (const element of item.content) {
    if (
      !isObject(element) ||
      (element.type !== "input_text" && element.type !== "text") ||
      typeof element.text !== "string"
    ) {
      return false;
    }
    texts.push(element.text);
  }
  if (texts.every((body) => SKILL_BLOCK.test(body))) return true;
  return texts.length === 1 && isInjectedContext(texts[0] as string);
}

function holdsSkillReference(value: unknown, depth = 0): boolean {
  if (depth > 32) return false;
  if (Array.isArray(value)) return value.some((entry) => holdsSkillReference(entry, depth + 1));
  if (!isObject(value)) return false;
  if (value.type === "skill_reference") return true;
  for (const [key, member] of Object.entries(value)) {
    if (snakeCase(key) === "skill_reference") return true;
    if (holdsSkillReference(member, depth + 1)) return true;
  }
  return false;
}

function outputReferencesSkill(output: unknown): boolean {
  if (holdsSkillReference(output)) return true;
  const body =
    typeof output === "string"
      ? output
      : isObject(output) && typeof output.content === "string"
        ? output.content
        : null;
  if (body === null) return false;
  if (SKILL_BLOCK.test(body)) return true;
  try {
    return holdsSkillReference(JSON.parse(body));
  } catch {
    return false;
  }
}

function isSkillPlumbing(item: Json, skillCalls: Set<string>): boolean {
  if (item.type === "function_call" && item.name === "skill") return true;
  if (item.type !== "function_call_output") return false;
  if (skillCalls.has(firstText(item.call_id, item.callId))) return true;
  return outputReferencesSkill(item.output);
}

// ---- layout records ------------------------------------------------------------------------------

type LayoutNode = UserMessageLayoutNode;

interface Layout {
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

// ---- the conversion ------------------------------------------------------------------------------

interface OpenMessage {
  message: ConversationMessage;
  tools: Map<string, MessagePart & { type: "tool" }>;
  laidOut: boolean;
}

/** Reads "key"="value" pairs of a question call's output; the last of equal keys wins. */
export function parseAnswers(output: string): Record<string, string> {
  const answers: Record<string, string> = {};
  for (const match of output.matchAll(/"((?:[^"\\]|\\.)*)"\s*=\s*"((?:[^"\\]|\\.)*)"/g)) {
    answers[match[1] as string] = match[2] as string;
  }
  return answers;
}

export interface RolloutConversionOptions {
  /** The session's turn is under way in this run: a turn the records leave open is still going. */
  turnRunning?: boolean;
}

export function convertRolloutHistory(
  records: unknown,
  sessionID: string,
  options: RolloutConversionOptions = {},
): ConvertedHistory {
  const conversion = historyConversion(records, sessionID, options);
  for (;;) {
    const step = conversion.next();
    if (step.done) return step.value;
  }
}

/** Records converted between two looks at the clock. */
const RECORDS_PER_LOOK = 64;

/**
 * The same conversion, handing the page's thread back every `sliceMs` milliseconds: a history of
 * thousands of messages is converted without holding the window's frames.
 */
export async function convertRolloutHistoryInSlices(
  records: unknown,
  sessionID: string,
  options: RolloutConversionOptions = {},
  sliceMs = 8,
): Promise<ConvertedHistory> {
  const conversion = historyConversion(records, sessionID, options);
  let until = performance.now() + sliceMs;
  for (let done = 0; ; done++) {
    const step = conversion.next();
    if (step.done) return step.value;
    if (done % RECORDS_PER_LOOK === 0 && performance.now() >= until) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      until = performance.now() + sliceMs;
    }
  }
}

/** The conversion, one step per record. */
function* historyConversion(
  records: unknown,
  sessionID: string,
  options: RolloutConversionOptions,
): Generator<void, ConvertedHistory, void> {
  const list = Array.isArray(records) ? records : [];
  const messages: ConversationMessage[] = [];
  const userMessages: OpenMessage[] = [];
  let todos: TodoItem[] = [];
  let current: OpenMessage | null = null;
  let messageCounter = 0;
  let partCounter = 0;
  const questionCalls = new Map<string, UserInputQuestion[]>();
  // The requests the program showed and no answer has followed yet, by request id (approvals)
  // and by question call (questions): each stands where it was asked, as no longer answerable
  // until its answer turns up; a request still waiting in a turn under way is left to its card.
  const askedApprovals = new Map<string, { part: MessagePart; message: ConversationMessage }>();
  const askedQuestions = new Map<string, { part: MessagePart; message: ConversationMessage }>();
  let waitingLayout: Layout | null = null;
  const waitingByOrdinal = new Map<number, Layout>();
  const images = createImageViewTracker();

  const skillCalls = new Set<string>();
  for (const record of list) {
    if (!isObject(record) || (record.type !== "response_item" && record.type !== "raw_response_item")) continue;
    const item = normaliseItem(record.item ?? record.payload);
    if (item?.type === "function_call" && item.name === "skill") {
      const id = firstText(item.call_id, item.callId);
      if (id) skillCalls.add(id);
    }
  }

  const close = () => {
    if (current && current.message.parts.length > 0) messages.push(current.message);
    current = null;
  };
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
  const nextN = () => String(partCounter + 1);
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
  const mergeTool = (key: string, id: string, tool: string | undefined, state: Partial<ToolState>) => {
    const target = open("assistant");
    const known = target.tools.get(key);
    if (known) {
      const old = known.state;
      known.tool = tool ?? known.tool;
      known.state = {
        ...old,
        ...Object.fromEntries(Object.entries(state).filter(([, value]) => value !== undefined)),
      } as ToolState;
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
  };

  const addUserParts = (target: OpenMessage, contents: PartContent[]) => {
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
  };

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
        addPart(target, "text", { id: "", type: "text", text: node.text });
      } else if (node.attachmentType === "image") {
        const url = imageUrl(node.path);
        addPart(target, "image", {
          id: "",
          type: "image",
          path: node.path,
          name: node.name,
          occurrenceId: node.occurrenceId,
          presentation: node.presentation,
          ...(url ? { url } : {}),
        });
      } else {
        addPart(target, "file", {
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

  const applyWaitingLayout = (target: OpenMessage) => {
    const ordinal = userMessages.indexOf(target) + 1;
    const byOrdinal = waitingByOrdinal.get(ordinal);
    if (byOrdinal) {
      waitingByOrdinal.delete(ordinal);
      applyLayout(target, byOrdinal);
    } else if (waitingLayout) {
      const layout = waitingLayout;
      waitingLayout = null;
      applyLayout(target, layout);
    }
  };

  const toolRecord = (record: Json, type: string) => {
    const callKey = firstText(record.call_id, record.id);
    switch (type) {
      case "exec_command_begin":
      case "exec_command_end": {
        const command = Array.isArray(record.command)
          ? record.command.map((p) => String(p)).join(" ")
          : text(record.command);
        const key = `exec:${callKey || command}`;
        const id = `hist_tool_exec_${callKey || nextN()}`;
        if (type === "exec_command_begin") {
          mergeTool(key, id, "Bash", { status: "running", title: command, input: { command }, output: null });
        } else {
          const exitCode =
            typeof record.exit_code === "number"
              ? record.exit_code
              : typeof record.exitCode === "number"
                ? record.exitCode
                : undefined;
          const failed = exitCode !== 0;
          const stderr = text(record.stderr);
          mergeTool(key, id, "Bash", {
            status: failed ? "error" : "completed",
            title: command || undefined,
            output: firstText(record.formatted_output, record.aggregated_output, record.stdout),
            error: failed && stderr ? stderr : undefined,
          });
          const part = current?.tools.get(key);
          if (part && !part.state.title) part.state.title = `exec:${callKey}`;
        }
        return;
      }
      case "mcp_tool_call_begin":
      case "mcp_tool_call_end": {
        const server = text(record.server);
        const tool = text(record.tool);
        const idPiece = text(record.id);
        const key = `mcp:${idPiece || `${server}:${tool}`}`;
        const begin = type === "mcp_tool_call_begin";
        const known = current?.message.info.role === "assistant" ? current.tools.get(key) : undefined;
        const name = !begin && known ? known.tool : `mcp:${server}/${tool}`;
        const title = !begin && known ? known.state.title : server || tool ? `${server}: ${tool}` : "MCP tool";
        mergeTool(key, `hist_tool_mcp_${idPiece || nextN()}`, name, { status: begin ? "running" : "completed", title });
        return;
      }
      case "patch_apply_begin":
      case "patch_apply_end": {
        const idPiece = text(record.id) || nextN();
        const begin = type === "patch_apply_begin";
        mergeTool(`patch:${idPiece}`, `hist_tool_patch_${idPiece}`, "Edit", {
          status: begin ? "running" : "completed",
          title: begin ? "Applying changes..." : "Changes applied",
        });
        return;
      }
      case "web_search_begin":
      case "web_search_end": {
        const query = text(record.query);
        const key = `search:${callKey || query}`;
        const known = current?.message.info.role === "assistant" ? current.tools.get(key) : undefined;
        mergeTool(key, `hist_tool_search_${callKey || nextN()}`, "WebSearch", {
          status: type === "web_search_begin" ? "running" : "completed",
          title: query ? `Search: ${query}` : known?.state.title || "Search",
          ...(query ? { input: { query } } : {}),
        });
        return;
      }
      case "view_image_tool_call": {
        const path = text(record.path);
        mergeTool(`view-image:${callKey || path}`, `hist_tool_view_image_${callKey || nextN()}`, "ViewImage", {
          status: "completed",
          title: path || "View image",
          ...(path ? { input: { path } } : {}),
        });
        return;
      }
      case "error":
      case "stream_error": {
        if (isRetryingStreamError(type, record.message)) return;
        // A turn cut off by its engine's end reads as interrupted: what the live view said
        // then (the next send restarts the engine) no longer holds when the history is read.
        const message = firstText(record.message);
        const mapped = mapErrorText(
          (isEngineConnectionFailure(message) ? TURN_INTERRUPTED : message) || UNKNOWN_ERROR,
          type === "error" ? firstText(record.error_code) || undefined : undefined,
        );
        const target = open("assistant");
        addPart(
          target,
          "error",
          mapped.code
            ? { id: "", type: "error", text: mapped.message, errorCode: mapped.code }
            : { id: "", type: "error", text: mapped.message },
        );
        return;
      }
    }
  };

  // The engine also keeps a command as a call of its shell tool and its output: the command's
  // step already shows both.
  const shownAsCommand = (callId: string) =>
    callId !== "" &&
    current !== null &&
    (current as OpenMessage).message.info.role === "assistant" &&
    (current as OpenMessage).tools.has(`exec:${callId}`);

  const assistantItem = (item: Json) => {
    const classified = classifyResponseItem(item);
    if (!classified) return;
    if (
      (classified.kind === "function_call" || classified.kind === "function_output") &&
      shownAsCommand(classified.callId)
    )
      return;
    switch (classified.kind) {
      case "message":
        addPart(open("assistant"), "text", { id: "", type: "text", text: classified.text });
        return;
      case "reasoning":
        addPart(open("assistant"), "reasoning", { id: "", type: "reasoning", text: classified.text });
        return;
      case "shell":
        mergeTool(
          `exec:${classified.callId || classified.command}`,
          `hist_tool_exec_${classified.callId || nextN()}`,
          "Bash",
          {
            status: mapToolStatus(classified.rawStatus),
            title: classified.command,
            input: { command: classified.command },
          },
        );
        return;
      case "function_call": {
        if (classified.name === "ask_user_question") {
          const questions = isObject(classified.args) ? readQuestions(classified.args.questions) : [];
          if (classified.callId) questionCalls.set(classified.callId, questions);
          return;
        }
        mergeTool(
          `function:${classified.callId || classified.title}`,
          `hist_tool_fc_${classified.callId || nextN()}`,
          classified.name === "shell" ? "Bash" : classified.name,
          {
            status: mapToolStatus(classified.rawStatus),
            title: classified.title,
            input: isObject(classified.args) ? classified.args : {},
          },
        );
        return;
      }
      case "function_output": {
        const asked = askedQuestions.get(classified.callId);
        if (asked && asked.part.type === "user-input-summary") {
          askedQuestions.delete(classified.callId);
          asked.part.user_input_summary = {
            questions: asked.part.user_input_summary.questions,
            answers: parseAnswers(classified.output.text),
          };
          return;
        }
        const questions = questionCalls.get(classified.callId);
        if (questions) {
          const target = open("assistant");
          const id = `hist_user_input_summary_${classified.callId || nextN()}`;
          addPart(
            target,
            "user_input",
            {
              id,
              type: "user-input-summary",
              user_input_summary: { questions, answers: parseAnswers(classified.output.text) },
            },
            id,
          );
          return;
        }
        const key = `function:${classified.callId || "unknown"}`;
        const known = current?.message.info.role === "assistant" ? current.tools.get(key) : undefined;
        const failed = classified.output.exitCode !== undefined && classified.output.exitCode !== 0;
        const output = classified.output.text.slice(0, FUNCTION_OUTPUT_LIMIT);
        mergeTool(
          key,
          `hist_tool_fc_${classified.callId || nextN()}`,
          known?.tool ?? (firstText(classified.item.name) || "Function"),
          {
            status: failed ? "error" : "completed",
            title: known?.state.title || firstText(classified.item.title, classified.item.name) || "Function",
            output,
            error: failed ? output : null,
          },
        );
        return;
      }
      case "web_search":
        mergeTool(
          `search:${classified.callId || classified.query}`,
          `hist_tool_search_${classified.callId || nextN()}`,
          "WebSearch",
          {
            status: mapToolStatus(classified.rawStatus),
            title: `Search: ${classified.query}`,
            input: { query: classified.query },
          },
        );
        return;
      case "generic": {
        const failed = classified.rawStatus === "failed" || classified.rawStatus === "incomplete";
        mergeTool(`generic:${classified.callId || classified.tool}`, `hist_tool_generic_${nextN()}`, classified.tool, {
          status: mapToolStatus(classified.rawStatus),
          title: classified.tool,
          output: classified.output,
          error: failed ? classified.output : null,
        });
        return;
      }
    }
  };

  /** A request the program showed: it stands where it was asked until its answer settles it. */
  const askedRequest = (payload: unknown) => {
    if (!isObject(payload) || !("method" in payload) || !("params" in payload)) return;
    const request = normalisePermissionRequest(
      { id: payload.id, method: payload.method, params: payload.params, generation: payload.generation },
      0,
    );
    const params = isObject(payload.params) ? payload.params : {};
    if (!firstText(params.conversationId, params.sessionId)) request.sessionID = sessionID;
    const target = open("assistant");
    if (request.request_type === "user_input") {
      // Its answers come as the output of the engine's question call; without a call id the
      // question is known by its request.
      const callId = firstText(params.callId, params.call_id) || `request_${request.id}`;
      if (askedQuestions.has(callId)) return;
      const id = `hist_user_input_summary_${callId}`;
      const part = addPart(
        target,
        "user_input",
        {
          id,
          type: "user-input-summary",
          user_input_summary: { questions: request.request.questions, answers: {}, expired: true },
        },
        id,
      );
      askedQuestions.set(callId, { part, message: target.message });
      return;
    }
    const idPiece = payload.id === undefined || payload.id === null ? "" : String(payload.id);
    const id = `hist_approval_summary_${request.id}_${nextN()}`;
    const part = addPart(
      target,
      "approval",
      { id, type: "approval-summary", approval_summary: { request, decision: "expired", content: request.permission } },
      id,
    );
    askedApprovals.set(idPiece, { part, message: target.message });
  };

  // A turn the records started and never ended was cut off with the program (killed, or the
  // machine went down) before anyone could record its end: it reads as a turn whose engine died.
  // Its end is due where the next turn begins (its start, or a prompt after the open turn's own)
  // or at the end of the records.
  let turnOpen = false;
  let turnPromptSeen = false;
  // A turn's end settles its requests: those left unanswered stay as no longer answerable (the
  // next engine numbers its requests afresh, so no later answer is theirs).
  const settleAsked = () => {
    askedApprovals.clear();
    askedQuestions.clear();
  };
  const endCutOffTurn = () => {
    if (!turnOpen) return;
    turnOpen = false;
    settleAsked();
    addPart(open("assistant"), "error", { id: "", type: "error", text: TURN_INTERRUPTED });
  };
  const beforePrompt = () => {
    if (turnPromptSeen) endCutOffTurn();
  };

  for (const record of list) {
    yield;
    if (!isObject(record) || typeof record.type !== "string") continue;
    const type = record.type;
    const responseItem =
      type === "response_item" || type === "raw_response_item" ? (record.item ?? record.payload) : undefined;
    const viewed = images.offer(record, responseItem);
    if (viewed) {
      const target = open("assistant");
      viewed.urls.forEach((url, index) => {
        const id = `hist_view_image_${viewed.callId}_${index}`;
        addPart(target, "image", { id, type: "image", url }, id);
      });
      continue;
    }
    switch (type) {
      case "task_started":
        endCutOffTurn();
        settleAsked();
        turnOpen = true;
        turnPromptSeen = false;
        break;
      case "task_complete":
        turnOpen = false;
        settleAsked();
        break;
      case "user_message": {
        beforePrompt();
        turnPromptSeen = turnOpen;
        const target = open("user");
        const message = record.message;
        addUserParts(target, isObject(message) ? userContentParts(message.content) : userContentParts(message));
        applyWaitingLayout(target);
        break;
      }
      case "velquor_user_message_layout": {
        const layout = validateLayout(record);
        if (!layout) break;
        const open_ = current as OpenMessage | null;
        if (layout.ordinal !== undefined) {
          const target = userMessages[layout.ordinal - 1];
          if (target) applyLayout(target, layout);
          else waitingByOrdinal.set(layout.ordinal, layout);
        } else {
          const target = open_?.message.info.role === "user" ? open_ : userMessages[userMessages.length - 1];
          if (target) applyLayout(target, layout);
          else waitingLayout = layout;
        }
        break;
      }
      case "agent_message": {
        const body = text(record.message);
        if (!body) break;
        const target = open("assistant");
        const last = target.message.parts[target.message.parts.length - 1];
        if (last?.type === "text") last.text = `${last.text}\n\n${body}`;
        else addPart(target, "text", { id: "", type: "text", text: body });
        break;
      }
      case "plan_update":
        todos = readTodos(record) ?? [];
        break;
      case "agent_reasoning_raw_content_delta":
      case "agent_reasoning_raw_content":
      case "agent_reasoning":
      case "agent_reasoning_delta":
      case "reasoning_content_delta":
      case "reasoning_raw_content_delta": {
        const body = firstText(record.delta, record.text, record.content);
        if (!body) break;
        const target = open("assistant");
        const last = target.message.parts[target.message.parts.length - 1];
        if (last?.type === "reasoning") last.text += body;
        else addPart(target, "reasoning", { id: "", type: "reasoning", text: body });
        break;
      }
      case "exec_command_begin":
      case "exec_command_end":
      case "mcp_tool_call_begin":
      case "mcp_tool_call_end":
      case "patch_apply_begin":
      case "patch_apply_end":
      case "web_search_begin":
      case "web_search_end":
      case "view_image_tool_call":
      case "stream_error":
      case "error":
        toolRecord(record, type);
        if (type === "error") {
          turnOpen = false;
          settleAsked();
        }
        break;
      case "response_item":
      case "raw_response_item": {
        const item = normaliseItem(responseItem);
        if (!item || isHiddenUserMessage(item) || isSkillPlumbing(item, skillCalls)) break;
        if (item.role === "user") {
          beforePrompt();
          const target = open("user");
          addUserParts(target, userContentParts(item.content));
          applyWaitingLayout(target);
        } else {
          assistantItem(item);
        }
        break;
      }
      case "approval_decision": {
        const payload = record.payload;
        if (!isObject(payload) || !("method" in payload) || !("params" in payload)) break;
        const request = normalisePermissionRequest(
          { id: payload.id, method: payload.method, params: payload.params },
          0,
        );
        if (request.request_type === "user_input") break;
        const params = isObject(payload.params) ? payload.params : {};
        if (!firstText(params.conversationId, params.sessionId)) request.sessionID = sessionID;
        const decision =
          payload.decision === "approved" || payload.decision === "approved_for_session" ? "approved" : "denied";
        const idPiece = payload.id === undefined || payload.id === null ? "" : String(payload.id);
        const asked = askedApprovals.get(idPiece);
        if (asked && asked.part.type === "approval-summary") {
          askedApprovals.delete(idPiece);
          asked.part.approval_summary = { ...asked.part.approval_summary, decision };
          break;
        }
        const id = `hist_approval_summary_${idPiece || nextN()}`;
        addPart(
          open("assistant"),
          "approval",
          {
            id,
            type: "approval-summary",
            approval_summary: { request, decision, content: request.permission },
          },
          id,
        );
        break;
      }
      case "approval_request": {
        askedRequest(record.payload);
        break;
      }
      case "turn_aborted": {
        turnOpen = false;
        settleAsked();
        const target = open("assistant");
        if (!target.message.parts.some((p) => p.type === "abort-summary")) {
          addPart(target, "abort", { id: "", type: "abort-summary", text: ABORT_NOTICE });
        }
        break;
      }
    }
  }
  if (!options.turnRunning) endCutOffTurn();
  close();
  // A request of the turn under way that waits for its answer shows as its live card.
  if (options.turnRunning) {
    for (const { part, message } of [...askedApprovals.values(), ...askedQuestions.values()]) {
      message.parts = message.parts.filter((p) => p !== part);
    }
  }
  const shown = messages.filter((message) => message.parts.length > 0);
  return { messages: endStepsOfEndedTurns(shown, options.turnRunning === true), todos };
}

function definedOnly<T extends object>(value: T): Partial<T> {
  return Object.fromEntries(Object.entries(value).filter(([, member]) => member !== undefined)) as Partial<T>;
}
