// The forced update: the service names a minimum client version; while the running version
// is older, sending is refused and the conversation's card walks the user through the update.
import { createMemo, createSignal, getOwner, onCleanup } from "solid-js";
import { getJson } from "../account/api-client";
import { track } from "../analytics/analytics";
import { isDesktopShell } from "../shell/bridge";
import { productSiteUrl } from "../shell/deployment";
import { openUrlOrTell } from "../shell/open-url";
import { onWindowFocusGained } from "./native-updates";
import type { UpdaterStore } from "./updater-store";
import { isOlderVersion } from "./version";

export const CLIENT_CONFIG_TIMEOUT_MS = 2_000;
export const UPDATE_ATTEMPTS = 3;
export const DOWNLOAD_PAGE_OPEN_FAILED_TEXT = "无法打开下载页面";

export type ForceUpdateRunState = "idle" | "running" | "installing" | "failed";
export type ForceUpdatePhase = "prompt" | "ready" | "connecting" | "downloading" | "installing" | "failed";

export function forceUpdatePhase(run: ForceUpdateRunState, status: string): ForceUpdatePhase {
  if (run === "installing") return "installing";
  if (run === "failed") return "failed";
  if (run === "running") return status === "downloading" ? "downloading" : "connecting";
  return status === "ready" ? "ready" : "prompt";
}

export function createForceUpdateStore(updater: UpdaterStore) {
  const [hasBlock, setHasBlock] = createSignal(false);
  const [runState, setRunState] = createSignal<ForceUpdateRunState>("idle");
  const [minVersion, setMinVersion] = createSignal<string | null>(null);
  let refreshing: Promise<void> | null = null;

  const phase = createMemo(() => forceUpdatePhase(runState(), updater.updateStatus().state));
  const downloadPercent = createMemo(() => {
    const status = updater.updateStatus();
    if (status.state !== "downloading" || status.totalBytes === null || status.totalBytes <= 0) return null;
    return Math.min(100, Math.max(0, Math.floor((status.downloadedBytes / status.totalBytes) * 100)));
  });

  function refreshMinVersion(): Promise<void> {
    if (hasBlock()) return Promise.resolve();
    if (refreshing) return refreshing;
    const run = async () => {
      const controller = new AbortController();
      const timer = setTimeout(() => controller.abort(), CLIENT_CONFIG_TIMEOUT_MS);
      try {
        const config = await getJson<{ min_version?: unknown }>("/client/config", null, { signal: controller.signal });
        const value = typeof config?.min_version === "string" ? config.min_version.trim() : "";
        setMinVersion(value === "" ? null : value);
      } catch (error) {
        console.warn("[force-update] failed to fetch client config", error);
      } finally {
        clearTimeout(timer);
        refreshing = null;
      }
    };
    refreshing = run();
    return refreshing;
  }

  function appVersionText(): string {
    return updater.appVersion() ?? "";
  }

  async function ensureAllowedToSend(): Promise<boolean> {
    const running = updater.appVersion();
    const minimum = minVersion();
    if (running === null || minimum === null) return true;
    if (!isOlderVersion(running, minimum)) return true;
    setHasBlock(true);
    track("force_update_blocked", { app_version: running, min_version: minimum });
    return false;
  }

  function fail(): void {
    setRunState("failed");
    track("force_update_failed", { app_version: appVersionText() });
  }

  async function install(): Promise<void> {
    track("force_update_install_started", { app_version: appVersionText() });
    setRunState("installing");
    if (!(await updater.installUpdateAndRestart())) fail();
  }

  async function startUpdate(): Promise<void> {
    const run = runState();
    if (run === "running" || run === "installing") return;
    if (phase() === "ready") {
      await install();
      return;
    }
    track("force_update_started", { app_version: appVersionText() });
    setRunState("running");
    for (let attempt = 0; attempt < UPDATE_ATTEMPTS; attempt++) {
      const prepared = await updater.prepareUpdate();
      const downloaded =
        prepared &&
        (updater.updateStatus().state === "ready" || (await updater.downloadUpdate({ scheduleRetryOnFailure: false })));
      if (downloaded) {
        await install();
        return;
      }
      updater.discardPendingUpdate();
    }
    fail();
  }

  function openFallbackDownloadPage(): void {
    track("force_update_fallback_clicked", { app_version: appVersionText() });
    void openUrlOrTell(productSiteUrl("/"), DOWNLOAD_PAGE_OPEN_FAILED_TEXT, "force-update");
  }

  void refreshMinVersion();
  if (isDesktopShell()) {
    const stopFocus = onWindowFocusGained(
      () => void refreshMinVersion(),
      "[force-update] failed to register focus config refresh",
    );
    if (getOwner()) {
      onCleanup(stopFocus);
    }
  }

  return {
    hasBlock,
    isUpdating: () => runState() !== "idle",
    phase,
    downloadPercent,
    minVersion,
    ensureAllowedToSend,
    startUpdate,
    openFallbackDownloadPage,
  };
}

export type ForceUpdateStore = ReturnType<typeof createForceUpdateStore>;
