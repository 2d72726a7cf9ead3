// Normalises an engine request awaiting the user ({id, method, params}) into a PermissionRequest.
import { firstText, isObject, type Json, readQuestions, text } from "./item-readers";
import type { PermissionRequest, RiskLevel } from "./message-model";

function requestId(id: unknown): string {
  if (typeof id === "number" && Number.isFinite(id)) return String(Math.trunc(id));
  if (typeof id === "string") return id.trim();
  if (typeof id === "bigint") return id.toString();
  return "";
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
  const id = requestId(source.id);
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

/** The native request id of a page request id ("12" -> 12); null when it is not a whole decimal number. */
export function nativeRequestId(id: string): number | null {
  if (!/^\d+$/.test(id)) return null;
  const value = Number.parseInt(id, 10);
  return Number.isSafeInteger(value) ? value : null;
}
