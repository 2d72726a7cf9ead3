// The shell's plugin commands as the page uses them ("plugin:<plugin>|<command>", granted
// by the page permission sets). Each call rejects with the native error text.
import { type BridgeEvent, invokePlugin, listen, type Unlisten } from "./bridge";

// ---- the current window -------------------------------------------------------------

export interface LogicalSize {
  width: number;
  height: number;
}

export const WINDOW_FOCUS_EVENT = "window://focus-changed";
export const WINDOW_RESIZED_EVENT = "window://resized";

async function listenWindow<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const stop = await listen<T>(event, (e: BridgeEvent<T>) => handler(e.payload));
  // Starts the window's delivery of this event.
  await invokePlugin("plugin:event|listen", { event, target: "main" }).catch(() => {});
  return stop;
}

export const appWindow = {
  isFullscreen: () => invokePlugin<boolean>("plugin:window|is_fullscreen"),
  setFullscreen: (value: boolean) => invokePlugin<null>("plugin:window|set_fullscreen", { value }),
  isMaximized: () => invokePlugin<boolean>("plugin:window|is_maximized"),
  unmaximize: () => invokePlugin<null>("plugin:window|unmaximize"),
  setSize: (width: number, height: number) =>
    invokePlugin<null>("plugin:window|set_size", { value: { width, height } }),
  setMinSize: (size: LogicalSize | null) => invokePlugin<null>("plugin:window|set_min_size", { value: size }),
  setResizable: (value: boolean) => invokePlugin<null>("plugin:window|set_resizable", { value }),
  center: () => invokePlugin<null>("plugin:window|center"),
  show: () => invokePlugin<null>("plugin:window|show"),
  unminimize: () => invokePlugin<null>("plugin:window|unminimize"),
  setFocus: () => invokePlugin<null>("plugin:window|set_focus"),
  startDragging: () => invokePlugin<null>("plugin:window|start_dragging"),
  isFocused: () => invokePlugin<boolean>("plugin:window|is_focused"),
  innerSize: () => invokePlugin<LogicalSize>("plugin:window|inner_size"),
  onResized: (handler: (size: LogicalSize) => void) => listenWindow<LogicalSize>(WINDOW_RESIZED_EVENT, handler),
  onFocusChanged: (handler: (focused: boolean) => void) => listenWindow<boolean>(WINDOW_FOCUS_EVENT, handler),
};

// ---- files ----------------------------------------------------------------------------

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime: number;
  atime: number;
  ctime: number;
  /** When the file was made; absent where the file system does not record it. */
  birthtime?: number;
  readonly: boolean;
}

function bytesOf(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer || Object.prototype.toString.call(answer) === "[object ArrayBuffer]") {
    return new Uint8Array(answer as ArrayBuffer);
  }
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  throw new Error("the shell answered no bytes");
}

export interface WatchEvent {
  kind: "create" | "modify" | "remove" | "rename" | "any";
  paths: string[];
}

export const FS_WATCH_EVENT = "fs://watch";

export const files = {
  stat: (path: string) => invokePlugin<FileInfo>("plugin:fs|stat", { path }),
  readFile: async (path: string) => bytesOf(await invokePlugin("plugin:fs|read_file", { path })),
  readTextFile: async (path: string) =>
    new TextDecoder().decode(bytesOf(await invokePlugin("plugin:fs|read_text_file", { path }))),
  /** Watches paths; `delayMs` groups the changes of that many milliseconds. Answers the stop operation. */
  async watch(
    paths: string[],
    handler: (event: WatchEvent) => void,
    options: { recursive?: boolean; delayMs?: number } = {},
  ): Promise<() => Promise<void>> {
    let id: number | undefined;
    const early: Array<{ id: number } & WatchEvent> = [];
    const stopListening = await listen<{ id: number } & WatchEvent>(FS_WATCH_EVENT, ({ payload }) => {
      if (id === undefined) early.push(payload);
      else if (payload.id === id) handler({ kind: payload.kind, paths: payload.paths });
    });
    try {
      id = await invokePlugin<number>("plugin:fs|watch", { paths, options });
    } catch (error) {
      stopListening();
      throw error;
    }
    for (const payload of early) if (payload.id === id) handler({ kind: payload.kind, paths: payload.paths });
    return async () => {
      stopListening();
      await invokePlugin("plugin:fs|unwatch", { rid: id });
    };
  },
};

/**
 * The address through which the page loads a local file (an image in a workspace's
 * `.velquor/attachments`, a cached application icon, a file the user picked). The shell
 * serves it only within its asset scope; other paths answer an error.
 */
export function assetUrl(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}

// ---- opener, dialogs, shortcuts, auto-start, process ----------------------------------

export const opener = {
  openUrl: (url: string) => invokePlugin<null>("plugin:opener|open_url", { url }),
  openPath: (path: string) => invokePlugin<null>("plugin:opener|open_path", { path }),
  revealItemInDir: (path: string) => invokePlugin<null>("plugin:opener|reveal_item_in_dir", { path }),
};

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: Array<{ name: string; extensions: string[] }>;
  canCreateDirectories?: boolean;
}

export const dialog = {
  /** The chosen path (a list with `multiple`), or null when the user cancelled. */
  open: (options: OpenDialogOptions = {}) =>
    invokePlugin<string | string[] | null>("plugin:dialog|open", { ...options }),
};

export const GLOBAL_SHORTCUT_EVENT = "global-shortcut://pressed";

export interface ShortcutEvent {
  shortcut: string;
  state: "Pressed" | "Released";
}

export const globalShortcut = {
  isRegistered: (shortcut: string) => invokePlugin<boolean>("plugin:global-shortcut|is_registered", { shortcut }),
  async register(shortcut: string, handler: (event: ShortcutEvent) => void): Promise<void> {
    const stop = await listen<ShortcutEvent>(GLOBAL_SHORTCUT_EVENT, ({ payload }) => {
      if (payload.shortcut === shortcut) handler(payload);
    });
    try {
      await invokePlugin("plugin:global-shortcut|register", { shortcuts: [shortcut] });
      shortcutListeners.set(shortcut, stop);
    } catch (error) {
      stop();
      throw error;
    }
  },
  async unregister(shortcut: string): Promise<void> {
    await invokePlugin("plugin:global-shortcut|unregister", { shortcuts: [shortcut] });
    shortcutListeners.get(shortcut)?.();
    shortcutListeners.delete(shortcut);
  },
};
const shortcutListeners = new Map<string, Unlisten>();

export const autostart = {
  enable: () => invokePlugin<null>("plugin:autostart|enable"),
  disable: () => invokePlugin<null>("plugin:autostart|disable"),
  isEnabled: () => invokePlugin<boolean>("plugin:autostart|is_enabled"),
};

export const processControl = {
  exit: (code = 0) => invokePlugin<null>("plugin:process|exit", { code }),
  relaunch: () => invokePlugin<null>("plugin:process|restart"),
};

// ---- HTTP through the shell -------------------------------------------------------------

interface SendAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: Array<[string, string]>;
  rid: number;
}

/**
 * A fetch made by the shell (the service's hosts must be in the HTTP scope of the page
 * permission sets). Same request and response interface as the browser's fetch: method,
 * headers, a text or byte body and an abort signal; status, headers and the body.
 */
export async function shellFetch(input: string, init: RequestInit = {}): Promise<Response> {
  const signal = init.signal;
  if (signal?.aborted) throw new DOMException("The operation was aborted.", "AbortError");
  const headers = Array.from(new Headers(init.headers ?? {}).entries());
  let data: string | number[] | null = null;
  if (typeof init.body === "string") data = init.body;
  else if (init.body instanceof ArrayBuffer || ArrayBuffer.isView(init.body)) data = Array.from(bytesOf(init.body));
  else if (init.body != null && Object.prototype.toString.call(init.body) === "[object ArrayBuffer]")
    data = Array.from(bytesOf(init.body));
  else if (init.body != null) throw new TypeError("shellFetch takes a text or byte body");
  const rid = await invokePlugin<number>("plugin:http|fetch", {
    clientConfig: { method: init.method ?? "GET", url: input, headers, data },
  });
  const abort = () => void invokePlugin("plugin:http|fetch_cancel", { rid }).catch(() => {});
  signal?.addEventListener("abort", abort, { once: true });
  try {
    // An abort while the request was being set up fired before anyone listened: the request is
    // cancelled before it is sent, and the send below ends at once.
    if (signal?.aborted) await invokePlugin("plugin:http|fetch_cancel", { rid }).catch(() => {});
    const answer = await invokePlugin<SendAnswer>("plugin:http|fetch_send", { rid });
    if (signal?.aborted) {
      void invokePlugin("plugin:http|fetch_cancel_body", { rid: answer.rid }).catch(() => {});
      throw new DOMException("The operation was aborted.", "AbortError");
    }
    const body = bytesOf(await invokePlugin("plugin:http|fetch_read_body", { rid: answer.rid }));
    const nullBody = answer.status === 204 || answer.status === 205 || answer.status === 304;
    const response = new Response(nullBody ? null : (body as BodyInit), {
      status: answer.status,
      statusText: answer.statusText,
      headers: answer.headers,
    });
    Object.defineProperty(response, "url", { value: answer.url });
    return response;
  } catch (error) {
    if (signal?.aborted) throw new DOMException("The operation was aborted.", "AbortError");
    throw error;
  } finally {
    signal?.removeEventListener("abort", abort);
  }
}
