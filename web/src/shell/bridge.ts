// The page's only way to the native side. The desktop shell injects
// window.__VELQUOR_BRIDGE__ before the page's scripts run; its presence is what
// tells the page that it runs inside the shell.
import type { Commands } from "./generated/commands";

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

/** The name of one of the native side's own commands. */
export type CommandName = keyof Commands;
export type CommandArgs<N extends CommandName> = Commands[N]["args"];
export type CommandAnswer<N extends CommandName> = Commands[N]["answer"];

/** "plugin:<plugin>|<command>": a command of the shell's plugins, called through native.ts. */
export type PluginCommandName = `plugin:${string}|${string}`;

/** The arguments after the name: optional when the command needs none of them. */
type ArgsParameter<N extends CommandName> =
  Record<string, never> extends CommandArgs<N> ? [args?: CommandArgs<N>] : [args: CommandArgs<N>];

/** The name and arguments of any own command, checked against each other. */
type AnyCommandCall = { [N in CommandName]: [name: N, ...args: ArgsParameter<N>] }[CommandName];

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

function call(name: string, args: InvokeArgs | undefined): Promise<unknown> {
  const bridge = currentBridge();
  if (!bridge) return Promise.reject(outsideShell(`cannot call "${name}"`));
  return bridge.invoke(name, args);
}

/**
 * Calls one of the native side's own commands. Name, arguments and answer are typed by
 * the command table (generated/commands.ts): a misspelt command or argument does not
 * compile. The answer is passed on as it arrives; a refusal rejects with the native error
 * text unchanged. Outside the desktop shell the call rejects with an Error.
 */
export function invoke<N extends CommandName>(name: N, ...args: ArgsParameter<N>): Promise<CommandAnswer<N>>;
/** @deprecated The answer's type comes from the command table: leave out the type argument. */
export function invoke<T>(...call: AnyCommandCall): Promise<T>;
/** @deprecated Plugin commands are called through native.ts. */
export function invoke<T = unknown>(name: PluginCommandName, args?: InvokeArgs): Promise<T>;
export function invoke(name: string, args?: InvokeArgs): Promise<unknown> {
  return call(name, args);
}

/**
 * Calls a plugin command ("plugin:<plugin>|<command>"); native.ts gives each its types.
 * Binary answers arrive as ArrayBuffer or Uint8Array. Rejects as `invoke` does.
 */
export function invokePlugin<T = unknown>(name: PluginCommandName, args?: InvokeArgs): Promise<T> {
  return call(name, args) as Promise<T>;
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
