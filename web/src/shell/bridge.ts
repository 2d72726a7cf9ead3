// The page's only way to the native side. The desktop shell injects
// window.__VELQUOR_BRIDGE__ before the page's scripts run; its presence is what
// tells the page that it runs inside the shell.

/** What a listener receives: the event's name and its JSON payload. */
export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

/** The object the desktop shell puts on the window. */
export interface VelquorBridge {
  /** Resolves with the command's answer; rejects with the error text. */
  invoke(name: string, args?: unknown): Promise<unknown>;
  /** Resolves with a function that removes the listener. */
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __VELQUOR_BRIDGE__?: VelquorBridge;
  }
}

/** Arguments of a command: one object of camelCase keys. */
export type InvokeArgs = Record<string, unknown>;

export type Unlisten = () => void;

function currentBridge(): VelquorBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__VELQUOR_BRIDGE__;
}

function outsideShell(what: string): Error {
  return new Error(`${what}: the page is not running inside the Velquor desktop shell`);
}

export function isDesktopShell(): boolean {
  return currentBridge() !== undefined;
}

/**
 * Calls a native command. The answer is passed on as it arrives (binary answers
 * as ArrayBuffer or Uint8Array); a refusal rejects with the native error text
 * unchanged. Outside the desktop shell the call rejects with an Error.
 */
export function invoke<T = unknown>(name: string, args?: InvokeArgs): Promise<T> {
  const bridge = currentBridge();
  if (!bridge) return Promise.reject(outsideShell(`cannot call "${name}"`));
  return bridge.invoke(name, args) as Promise<T>;
}

/**
 * Listens to a native event; the handler receives the event object, whose
 * `payload` holds the event's JSON payload. Outside the desktop shell the call
 * rejects with an Error.
 */
export function listen<T = unknown>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<Unlisten> {
  const bridge = currentBridge();
  if (!bridge) return Promise.reject(outsideShell(`cannot listen to "${event}"`));
  return bridge.listen(event, handler as (event: BridgeEvent) => void);
}

/** The text of a rejection: native refusals are texts, our own failures Errors. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}
