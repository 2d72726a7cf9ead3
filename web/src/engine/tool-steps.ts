// What a step of the agent shows for each engine record that describes one, read the same way by
// the live converter and the history converter: its tool name, status, title, input and output.
import type { ClassifiedItem, Json } from "./item-readers";
import { firstText, isObject, mapToolStatus, readQuestions, text } from "./item-readers";
import type { ToolState, UserInputQuestion } from "./message-model";

/** A function call's output as the step shows it: the rest is cut. */
export const FUNCTION_OUTPUT_LIMIT = 2000;

type Classified<K extends ClassifiedItem["kind"]> = Extract<ClassifiedItem, { kind: K }>;

/** A command as one line: an argument list joined by spaces, a text as it is. */
export const commandText = (command: unknown): string =>
  Array.isArray(command) ? command.map((part) => String(part)).join(" ") : text(command);

/** The exit code of an ended command; undefined when the record carries none. */
export const exitCodeOf = (record: Json): number | undefined =>
  typeof record.exit_code === "number"
    ? record.exit_code
    : typeof record.exitCode === "number"
      ? record.exitCode
      : undefined;

/** The output an ended command reported, in the first of its forms that holds any. */
export const commandOutputOf = (record: Json): string =>
  firstText(record.formatted_output, record.aggregated_output, record.stdout);

/** The engine's error code of an error record; a stream error carries none. */
export const errorCodeOf = (type: string, record: Json): string | undefined =>
  type === "error" ? firstText(record.error_code) || undefined : undefined;

/** A step applying changes to files. */
export const patchStep = (begin: boolean): ToolState => ({
  status: begin ? "running" : "completed",
  title: begin ? "Applying changes..." : "Changes applied",
});

/** A step showing an image to the agent. */
export const viewImageStep = (path: string): ToolState => ({
  status: "completed",
  title: path || "View image",
  ...(path ? { input: { path } } : {}),
});

/** The title of an engine tool call that no earlier record of the step titled. */
export const mcpTitle = (server: string, tool: string): string => (server || tool ? `${server}: ${tool}` : "MCP tool");

/** The tool name of an engine tool call (the MCP server's and its tool's). */
export const mcpToolName = (record: Json): string => `mcp:${text(record.server)}/${text(record.tool)}`;

/** The questions of a question call; empty when its arguments hold none. */
export const callQuestions = (call: Classified<"function_call">): UserInputQuestion[] =>
  isObject(call.args) ? readQuestions(call.args.questions) : [];

/** The name a function call's step shows: the engine's shell tool is the command tool. */
export const callToolName = (name: string): string => (name === "shell" ? "Bash" : name);

export const functionCallStep = (call: Classified<"function_call">): ToolState => ({
  status: mapToolStatus(call.rawStatus),
  title: call.title,
  input: isObject(call.args) ? call.args : {},
});

/** The step of a function call's output, failed when its exit code says so; `title` is the call's. */
export function functionOutputStep(call: Classified<"function_output">, title: string): ToolState {
  const failed = call.output.exitCode !== undefined && call.output.exitCode !== 0;
  const output = call.output.text.slice(0, FUNCTION_OUTPUT_LIMIT);
  return { status: failed ? "error" : "completed", title, output, error: failed ? output : null };
}

export const shellCallStep = (call: Classified<"shell">): ToolState => ({
  status: mapToolStatus(call.rawStatus),
  title: call.command,
  input: { command: call.command },
});

export const searchCallStep = (call: Classified<"web_search">): ToolState => ({
  status: mapToolStatus(call.rawStatus),
  title: `Search: ${call.query}`,
  input: { query: call.query },
});

export function genericStep(call: Classified<"generic">): ToolState {
  const failed = call.rawStatus === "incomplete" || call.rawStatus === "failed";
  return {
    status: mapToolStatus(call.rawStatus),
    title: call.tool,
    output: call.output,
    error: failed ? call.output : null,
  };
}
