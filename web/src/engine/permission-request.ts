// Normalises an engine request awaiting the user ({generation, id, method, params}) into a
// PermissionRequest, keyed by the engine that asked and its id.
import { firstText, isObject, type Json, readQuestions, text } from "./item-readers";
import type { PermissionRequest, RiskLevel } from "./message-model";

function requestId(id: unknown): string {
  if (typeof id === "number" && Number.isFinite(id)) return String(Math.trunc(id));
  if (typeof id === "string") return id.trim();
  if (typeof id === "bigint") return id.toString();
  return "";
}

/** The engine generation a request names; 0 (no engine the program started) when it names none. */
function generationOf(value: unknown): number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0 ? value : 0;
}

/** The page's key of a request: the engine that asked, then its id. */
export function pageRequestId(generation: number, id: string): string {
  return `${generation}:${id}`;
}

function riskOf(value: unknown): { description: string; risk_level: RiskLevel } | null {
  if (!isObject(value)) return null;
  const level = value.risk_level;
  return {
    description: text(value.description),
    risk_level: level === "low" || level === "medium" || level === "high" ? level : "high",
  };
}

function stringList(value: unknown): string[] {
  return Array.isArray(value) && value.every((part) => typeof part === "string") ? (value as string[]) : [];
}

function textOrNull(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

/** The request of a raw {id, method, params} object; `time` is the receipt time. */
export function normalisePermissionRequest(raw: unknown, time = Date.now()): PermissionRequest {
  const source: Json = isObject(raw) ? raw : {};
  const params: Json = isObject(source.params) ? source.params : {};
  const method = text(source.method);
  const id = pageRequestId(generationOf(source.generation), requestId(source.id));
  const sessionID = firstText(params.conversationId, params.sessionId);
  if (method === "requestUserInput") {
    const questions = readQuestions(params.questions);
    return {
      request_type: "user_input",
      id,
      time,
      sessionID: text(params.conversationId),
      request: { conversationId: text(params.conversationId), callId: text(params.callId), questions },
      title: "Input Required",
      description: questions[0]?.question || "Please provide input",
    };
  }
  if (method === "execCommandApproval") {
    const command = stringList(params.command);
    return {
      request_type: "exec",
      id,
      time,
      sessionID,
      callId: text(params.callId),
      command,
      cwd: text(params.cwd),
      reason: textOrNull(params.reason),
      risk: riskOf(params.risk),
      parsedCmd: Array.isArray(params.parsedCmd) ? params.parsedCmd.filter(isObject) : [],
      permission: command.length > 0 ? command.join(" ") : method,
      title: "Command Execution",
    };
  }
  const fileChanges: Record<string, Json> = {};
  if (isObject(params.fileChanges)) {
    for (const [path, change] of Object.entries(params.fileChanges)) if (isObject(change)) fileChanges[path] = change;
  }
  return {
    request_type: "patch",
    id,
    time,
    sessionID,
    callId: text(params.callId),
    fileChanges,
    reason: textOrNull(params.reason),
    grantRoot: textOrNull(params.grantRoot),
    permission: method,
    title: "File Modification",
  };
}

/**
 * The engine generation and native id of a page request key ("3:12" -> {3, 12}); null when it is
 * not two whole decimal numbers.
 */
export function nativeRequestId(id: string): { generation: number; requestId: number } | null {
  const match = /^(\d+):(\d+)$/.exec(id);
  if (!match) return null;
  const generation = Number.parseInt(match[1] as string, 10);
  const requestId = Number.parseInt(match[2] as string, 10);
  return Number.isSafeInteger(generation) && Number.isSafeInteger(requestId) ? { generation, requestId } : null;
}
