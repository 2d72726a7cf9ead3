// The words of a send that failed: a session that could not be made, or a send that threw.
import { ENGINE_DISCONNECTED, isDiskFull, isEngineConnectionFailure, sendFailureText } from "../errors/error-text";
import { redactedText } from "../engine/redacted-text";
import { errorText } from "../shell/bridge";
import { PROMPT_TEXTS } from "./prompt-texts";

/** A send's failure in the page's own words, shown as it is. */
export class SendFailure extends Error {}

/** The text shown for a failed session creation, by the error code its text carries. */
export function workspaceErrorText(error: string): string {
  if (isEngineConnectionFailure(error)) return ENGINE_DISCONNECTED;
  if (isDiskFull(error)) return sendFailureText(error);
  if (error.includes("workspace_directory_missing")) return PROMPT_TEXTS.workspaceMissing;
  if (error.includes("workspace_directory_permission_denied")) return PROMPT_TEXTS.workspaceDenied;
  if (error.includes("workspace_directory_unavailable")) return PROMPT_TEXTS.workspaceUnavailable;
  return PROMPT_TEXTS.createFailed;
}

/**
 * The red line's text for a send that threw: the page's own failures as they are, anything the
 * native side or the engine answered in the user's words (the raw text goes to the log).
 */
export function thrownSendFailureText(error: unknown): string {
  if (error instanceof SendFailure) return error.message;
  if (error instanceof Error || typeof error === "string") return sendFailureText(errorText(error));
  console.warn("[send] failed:", redactedText(error));
  return PROMPT_TEXTS.sendFailed;
}
