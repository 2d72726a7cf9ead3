// The application updater as the page drives it: checks the update manifest at most once a
// day on its own and again when the window gains focus, downloads a newer version in the
// background (one retry 5 minutes after a failure) and installs it with a restart.
import { createSignal, getOwner, onCleanup } from "solid-js";
import { errorText, isDesktopShell } from "../shell/bridge";
import { redactedJson } from "../shell/redact";
import { nativeUpdater, onWindowFocusGained, type UpdateHandle } from "./native-updates";

export const LAST_CHECK_KEY = "velquor:last-app-update-check-at";
export const CHECK_INTERVAL_MS = 86_400_000;
export const DOWNLOAD_RETRY_MS = 300_000;
export const CHECK_TIMEOUT_MS = 8_000;

export type UpdateStatus =
  | { state: "idle"; lastCheckedAt: number | null }
  | { state: "checking"; startedAt: number }
  | { state: "available"; lastCheckedAt: number; version: string; date: string | null; notes: string | null }
  | {
      state: "downloading";
      lastCheckedAt: number;
      version: string;
      totalBytes: number | null;
      downloadedBytes: number;
      notes: string | null;
    }
  | { state: "ready"; lastCheckedAt: number; version: string; notes: string | null }
  | { state: "error"; lastCheckedAt: number | null; message: string };

export type CheckAnswer =
  | { state: "skipped" }
  | { state: "downloading" }
  | { state: "ready" }
  | { state: "latest" }
  | { state: "available" }
  | { state: "error"; message: string };

export interface CheckOptions {
  quiet?: boolean;
  respectThrottle?: boolean;
  autoDownload?: boolean;
}

interface PendingUpdate {
  handle: UpdateHandle;
  bytesRid?: number;
}

/** The message of a failure: an error's own, otherwise the value's redacted JSON text. */
export function failureMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  try {
    return redactedJson(error) ?? String(error);
  } catch {
    return errorText(error);
  }
}

function lastCheckAt(): number | null {
  try {
    const text = localStorage.getItem(LAST_CHECK_KEY);
    const value = text === null ? NaN : Number(text);
    return Number.isFinite(value) && value > 0 ? value : null;
  } catch {
    return null;
  }
}

function storeLastCheckAt(time: number): void {
  try {
    localStorage.setItem(LAST_CHECK_KEY, String(time));
  } catch {
    // A page without storage checks again next time.
  }
}

export function createUpdaterStore(setError: (error: string | null) => void) {
  const [appVersion, setAppVersion] = createSignal<string | null>(null);
  const [updateStatus, setUpdateStatus] = createSignal<UpdateStatus>({ state: "idle", lastCheckedAt: null });
  let pending: PendingUpdate | null = null;
  let checking: Promise<CheckAnswer> | null = null;
  let downloading: Promise<boolean> | null = null;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;
  let disposed = false;

  const hasUpdate = () => {
    const state = updateStatus().state;
    return state === "available" || state === "downloading" || state === "ready";
  };

  function cancelRetry(): void {
    if (retryTimer !== null) clearTimeout(retryTimer);
    retryTimer = null;
  }

  function releaseHandles(update: PendingUpdate | null): void {
    if (!update) return;
    for (const rid of [update.handle.rid, update.bytesRid]) {
      if (rid !== undefined) void nativeUpdater.close(rid).catch(() => {});
    }
  }

  function forgetPending(): void {
    releaseHandles(pending);
    pending = null;
  }

  function checkForUpdates(options: CheckOptions = {}): Promise<CheckAnswer> {
    if (!isDesktopShell()) return Promise.resolve({ state: "skipped" });
    if (checking) return checking;
    const current = updateStatus();
    if (current.state === "downloading" || current.state === "ready") return Promise.resolve({ state: current.state });
    if (options.respectThrottle) {
      const last = lastCheckAt();
      if (last !== null && Date.now() - last < CHECK_INTERVAL_MS) return Promise.resolve({ state: "skipped" });
    }
    cancelRetry();
    setUpdateStatus({ state: "checking", startedAt: Date.now() });
    const run = async (): Promise<CheckAnswer> => {
      try {
        const update = await nativeUpdater.check(CHECK_TIMEOUT_MS);
        const now = Date.now();
        storeLastCheckAt(now);
        if (!update) {
          forgetPending();
          setUpdateStatus({ state: "idle", lastCheckedAt: now });
          return { state: "latest" };
        }
        if (pending?.handle.rid !== update.rid) forgetPending();
        pending = { handle: update };
        setUpdateStatus({
          state: "available",
          lastCheckedAt: now,
          version: update.version,
          date: update.date ?? null,
          notes: typeof update.body === "string" ? update.body : null,
        });
        if (options.autoDownload !== false) {
          downloadUpdate().catch((e: unknown) => console.error("[updater] download failed after update check", e));
        }
        return { state: "available" };
      } catch (error) {
        const message = failureMessage(error);
        if (options.quiet) {
          setUpdateStatus(current);
        } else {
          forgetPending();
          setUpdateStatus({ state: "error", lastCheckedAt: null, message });
        }
        return { state: "error", message };
      } finally {
        checking = null;
      }
    };
    checking = run();
    return checking;
  }

  function downloadUpdate(options: { scheduleRetryOnFailure?: boolean } = {}): Promise<boolean> {
    if (downloading) return downloading;
    const update = pending;
    if (!update) return Promise.resolve(false);
    cancelRetry();
    setError(null);
    const before = updateStatus();
    const lastCheckedAt = before.state === "available" ? before.lastCheckedAt : Date.now();
    const notes = before.state === "available" ? before.notes : null;
    const version = update.handle.version;
    setUpdateStatus({ state: "downloading", lastCheckedAt, version, totalBytes: null, downloadedBytes: 0, notes });
    const run = async (): Promise<boolean> => {
      try {
        update.bytesRid = await nativeUpdater.download(update.handle.rid, (message) => {
          setUpdateStatus((status) => {
            if (status.state !== "downloading") return status;
            if (message.event === "Started") return { ...status, totalBytes: message.data.contentLength ?? null };
            if (message.event === "Progress")
              return { ...status, downloadedBytes: status.downloadedBytes + message.data.chunkLength };
            return status;
          });
        });
        setUpdateStatus({ state: "ready", lastCheckedAt, version, notes });
        return true;
      } catch (error) {
        setUpdateStatus({ state: "error", lastCheckedAt, message: failureMessage(error) });
        if (options.scheduleRetryOnFailure !== false && retryTimer === null && !disposed) {
          retryTimer = setTimeout(() => {
            retryTimer = null;
            downloadUpdate({ scheduleRetryOnFailure: false }).then(
              (ok) => {
                if (!ok) console.warn("[updater] retry download failed");
              },
              (e: unknown) => console.warn("[updater] retry download failed", e),
            );
          }, DOWNLOAD_RETRY_MS);
        }
        return false;
      } finally {
        downloading = null;
      }
    };
    downloading = run();
    return downloading;
  }

  async function prepareUpdate(): Promise<boolean> {
    if (!isDesktopShell()) return false;
    if (updateStatus().state === "ready" || pending) return true;
    const answer = await checkForUpdates({ quiet: true, autoDownload: false });
    if (answer.state === "error") return false;
    return pending !== null || updateStatus().state === "ready";
  }

  function discardPendingUpdate(): void {
    cancelRetry();
    forgetPending();
    setUpdateStatus({ state: "idle", lastCheckedAt: Date.now() });
  }

  async function installUpdateAndRestart(): Promise<boolean> {
    const update = pending;
    if (!update) return false;
    setError(null);
    try {
      if (update.bytesRid === undefined) throw new Error("Update.install called before Update.download");
      await nativeUpdater.install(update.handle.rid, update.bytesRid);
      if (pending === update) pending = null;
      releaseHandles(update);
      await nativeUpdater.restart();
      return true;
    } catch (error) {
      setUpdateStatus({ state: "error", lastCheckedAt: null, message: failureMessage(error) });
      return false;
    }
  }

  if (isDesktopShell()) {
    nativeUpdater.appVersion().then(
      (version) => setAppVersion(typeof version === "string" ? version : null),
      () => {},
    );
    void checkForUpdates({ quiet: true, respectThrottle: true });
    const stopFocus = onWindowFocusGained(() => {
      checkForUpdates({ quiet: true, respectThrottle: true }).catch((e: unknown) =>
        console.warn("[updater] focus update check failed", e),
      );
    }, "[updater] failed to register focus update check");
    if (getOwner()) {
      onCleanup(() => {
        disposed = true;
        stopFocus();
        cancelRetry();
      });
    }
  }

  return {
    appVersion,
    updateStatus,
    hasUpdate,
    checkForUpdates,
    downloadUpdate,
    prepareUpdate,
    discardPendingUpdate,
    installUpdateAndRestart,
  };
}

export type UpdaterStore = ReturnType<typeof createUpdaterStore>;
