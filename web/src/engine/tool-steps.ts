// What a step of the agent shows for each engine record that describes one, read the same way by
// the live converter and the history converter: its tool name, status, title, input and output.
import type { ClassifiedItem, Json } from "./item-readers";
import { firstText, isObject, mapToolStatus, readQuestions, text } from "./item-readers";
import type { ToolState, UserInputQuestion } from "./message-model";

/** A function call's output as the step shows it: the rest is cut. */
export const FUNCTION_OUTPUT_LIMIT = 2000;

type Classified<K extends ClassifiedItem["kind"]> = Extract<ClassifiedItem, { kind: K }>;

/** A command as one line: an argument list joined by spaces, a text as it is. */
export function commandText(command: unknown): string {
  if (Array.isArray(command)) return command.map((part) => String(part)).join(" ");
  return text(command);
}

/** The exit code of an ended command; undefined when the record carries none. */
export function exitCodeOf(record: Json): number | undefined {
  if (typeof record.exit_code === "number") return record.exit_code;
  return typeof record.exitCode === "number" ? record.exitCode : undefined;
}

/** The output an ended command reported, in the first of its forms that holds any. */
export function commandOutputOf(record: Json): string {
  return firstText(record.formatted_output, record.aggregated_output, record.stdout);
}

/** The engine's error code of an error record; a stream error carries none. */
export function errorCodeOf(type: string, record: Json): string | undefined {
  return type === "error" ? firstText(record.error_code) || undefined : undefined;
}

/** A step applying changes to files. */
export function patchStep(begin: boolean): ToolState {
  return { status: begin ? "running" : "completed", title: begin ? "Applying changes..." : "Changes applied" };
}

/** A step showing an image to the agent. */
export function viewImageStep(path: string): ToolState {
  return { status: "completed", title: path || "View image", ...(path ? { input: { path } } : {}) };
}

/** The tool name of an engine tool call (the MCP server's and its tool's). */
export function mcpToolName(record: Json): string {
  return `mcp:${text(record.server)}/${text(record.tool)}`;
}

/** The questions of a question call; empty when its arguments hold none. */
export function callQuestions(call: Classified<"function_call">): UserInputQuestion[] {
  return isObject(call.args) ? readQuestions(call.args.questions) : [];
}

/** The name a function call's step shows: the engine's shell tool is the command tool. */
export function callToolName(name: string): string {
  return name === "shell" ? "Bash" : name;
}

export function functionCallStep(call: Classified<"function_call">): ToolState {
  return {
    status: mapToolStatus(call.rawStatus),
    title: call.title,
    input: isObject(call.args) ? call.args : {},
  };
}

/** A function call's output as the step shows it, and whether it says the call failed. */
export function functionOutcome(output: Classified<"function_output">): { failed: boolean; output: string } {
  const failed = output.output.exitCode !== undefined && output.output.exitCode !== 0;
  return { failed, output: output.output.text.slice(0, FUNCTION_OUTPUT_LIMIT) };
}

export function shellCallStep(call: Classified<"shell">): ToolState {
  return { status: mapToolStatus(call.rawStatus), title: call.command, input: { command: call.command } };
}

export function searchCallStep(call: Classified<"web_search">): ToolState {
  return { status: mapToolStatus(call.rawStatus), title: `Search: ${call.query}`, input: { query: call.query } };
}

export function genericStep(call: Classified<"generic">): ToolState {
  const failed = call.rawStatus === "incomplete" || call.rawStatus === "failed";
  return {
    status: mapToolStatus(call.rawStatus),
    title: call.tool,
    output: call.output,
    error: failed ? call.output : null,
  };
}
