// The shell's updater, process and hot-swap commands as the update stores use them.
import { invokePlugin, listen } from "../shell/bridge";
import { appWindow } from "../shell/native";

/** What "plugin:updater|check" answers for a newer version. */
export interface UpdateHandle {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: unknown;
  rawJson: unknown;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

/** The shell sends a download's progress messages as this event, tagged with the channel id. */
export const DOWNLOAD_PROGRESS_EVENT = "updater://download-progress";

let nextChannel = 1;

export const nativeUpdater = {
  appVersion: () => invokePlugin<string>("plugin:app|version"),
  check: (timeout: number) => invokePlugin<UpdateHandle | null>("plugin:updater|check", { timeout }),
  /** Downloads the update; answers the handle of the downloaded bytes. */
  async download(rid: number, onEvent: (message: DownloadEvent) => void): Promise<number> {
    const channel = nextChannel++;
    const stop = await listen<{ channel: number; message: DownloadEvent }>(DOWNLOAD_PROGRESS_EVENT, ({ payload }) => {
      if (payload.channel === channel) onEvent(payload.message);
    });
    try {
      return await invokePlugin<number>("plugin:updater|download", { onEvent: channel, rid });
    } finally {
      stop();
    }
  },
  install: (updateRid: number, bytesRid: number | undefined) =>
    invokePlugin<null>("plugin:updater|install", { updateRid, bytesRid }),
  close: (rid: number) => invokePlugin<null>("plugin:resources|close", { rid }),
  restart: () => invokePlugin<null>("plugin:process|restart"),
};

export const nativeHotSwap = {
  notifyReady: () => invokePlugin<null>("plugin:hotswap|hotswap_notify_ready"),
  check: () => invokePlugin<{ available: boolean }>("plugin:hotswap|hotswap_check"),
  apply: () => invokePlugin<null>("plugin:hotswap|hotswap_apply"),
};

/**
 * Runs `onFocus` each time the window gains focus; answers the operation that stops it. A
 * failure to register is logged as a warning with `failureText`.
 */
export function onWindowFocusGained(onFocus: () => void, failureText: string): () => void {
  let stopped = false;
  let stop: (() => void) | null = null;
  appWindow
    .onFocusChanged((focused) => {
      if (focused) onFocus();
    })
    .then(
      (unlisten) => {
        if (stopped) unlisten();
        else stop = unlisten;
      },
      (e: unknown) => console.warn(failureText, e),
    );
  return () => {
    stopped = true;
    stop?.();
  };
}
