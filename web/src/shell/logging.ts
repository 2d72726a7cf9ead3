// Console forwarding to the native log. Loaded by the entry module before the main
// module, so that everything the page logs from then on is forwarded: each console
// method still writes to the developer console, then the line goes to "plugin:log|log"
// at its level (log 1 trace, debug 2, info 3, warn 4, error 5). The native log keeps
// info, warning and error lines only. Secrets never reach the log: objects are written
// with secret-named members redacted, and recognisable secrets in texts are scrubbed.
import { invoke, isDesktopShell } from "./bridge";
import { redactedJson, scrubSecrets } from "./redact";

export const CONSOLE_LEVELS = { log: 1, debug: 2, info: 3, warn: 4, error: 5 } as const;
export type ConsoleMethod = keyof typeof CONSOLE_LEVELS;

/** One console argument as text. */
export function argumentText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.stack ? value.stack : `${value.name}: ${value.message}`;
  try {
    const json = redactedJson(value);
    if (json !== undefined) return json;
  } catch {
    // Cycles, BigInt and the like: the plain text form below.
  }
  return String(value);
}

/** The message of a console call: its arguments as text, joined with one blank. */
export function consoleMessage(args: readonly unknown[]): string {
  return scrubSecrets(args.map(argumentText).join(" "));
}

const FRAME_WITH_NAME = /^at (\S.*?) \((.*):(\d+):(\d+)\)$/;
const FRAME_WITHOUT_NAME = /^at (.*):(\d+):(\d+)$/;

/**
 * The caller's location from the stack of an error made one call below the console
 * method's replacement: "<function>@<file>:<line>:<column>", or undefined.
 */
export function locationFromStack(stack: string | undefined): string | undefined {
  if (!stack) return undefined;
  if (stack.startsWith("Error")) {
    const line = stack.split("\n")[3]?.trim();
    if (line === undefined) return undefined;
    const named = FRAME_WITH_NAME.exec(line);
    if (named) return `${named[1]}@${named[2]}:${named[3]}:${named[4]}`;
    const anonymous = FRAME_WITHOUT_NAME.exec(line);
    if (anonymous) return `<anonymous>@${anonymous[1]}:${anonymous[2]}:${anonymous[3]}`;
    return undefined;
  }
  const frames = stack
    .split("\n")
    .map((line) => line.split("@"))
    .filter((parts) => parts[0] !== "" && parts[1] !== "[native code]");
  const frame = frames[2];
  if (!frame) return undefined;
  return frame.filter((part) => part !== "").join("@") || undefined;
}

function callerLocation(): string | undefined {
  return locationFromStack(new Error().stack);
}

let installed = false;

/** Replaces the five console methods; a second call changes nothing. */
export function installConsoleForwarding(target: Console = console): void {
  if (installed && target === console) return;
  if (target === console) installed = true;
  for (const method of Object.keys(CONSOLE_LEVELS) as ConsoleMethod[]) {
    const original = target[method].bind(target);
    const level = CONSOLE_LEVELS[method];
    target[method] = function forwarded(...args: unknown[]) {
      original(...args);
      if (!isDesktopShell()) return;
      let message: string;
      let location: string | undefined;
      try {
        location = callerLocation();
        message = consoleMessage(args);
      } catch {
        return;
      }
      invoke("plugin:log|log", { level, message, location }).catch(() => {});
    };
  }
}
