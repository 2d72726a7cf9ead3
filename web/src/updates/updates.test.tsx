import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library";
import { createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../shell/fake-bridge";
import { WINDOW_FOCUS_EVENT } from "../shell/native";
import { ForceUpdateProvider } from "./context";
import { ForceUpdateCard } from "./ForceUpdateCard";
import { createForceUpdateStore } from "./force-update-store";
import { runHotSwap } from "./HotSwapWrapper";
import { DOWNLOAD_PROGRESS_EVENT } from "./native-updates";
import { CHECK_INTERVAL_MS, createUpdaterStore, DOWNLOAD_RETRY_MS, LAST_CHECK_KEY } from "./updater-store";
import { isOlderVersion } from "./version";

const analytics = vi.hoisted(() => ({ track: vi.fn() }));
vi.mock("../analytics/analytics", () => ({ track: analytics.track }));

const UPDATE = { rid: 7, currentVersion: "0.11.1", version: "0.12.0", date: "2026-03-01", body: "notes", rawJson: {} };
const NOW = Date.parse("2026-03-01T08:00:00Z");

type Handler = (args: Record<string, unknown>) => unknown;

/** A fake shell: each command answers through its handler (a missing one answers null). */
function fakeShell(handlers: Record<string, Handler>) {
  const calls: string[] = [];
  const fake = installFakeBridge(async (name: string, args?: Record<string, unknown>) => {
    calls.push(name);
    const handler = handlers[name];
    return handler ? handler(args ?? {}) : null;
  });
  const count = (name: string) => calls.filter((c) => c === name).length;
  return { ...fake, calls, count };
}

async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  await vi.advanceTimersByTimeAsync(0);
}

function inRoot<T>(make: () => T): T {
  return createRoot((dispose) => {
    disposers.push(dispose);
    return make();
  });
}
const disposers: Array<() => void> = [];

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  localStorage.clear();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  for (const dispose of disposers.splice(0)) dispose();
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("automatic update checks", () => {
  it.each([
    { name: "never checked: checks at start", stored: null, checks: 1 },
    { name: "checked 23 h ago: waits", stored: NOW - CHECK_INTERVAL_MS + 3_600_000, checks: 0 },
    { name: "checked 24 h ago: checks", stored: NOW - CHECK_INTERVAL_MS, checks: 1 },
    { name: "a non-numeric stored time counts as never", stored: "soon", checks: 1 },
    { name: "a non-positive stored time counts as never", stored: -5, checks: 1 },
  ])("$name", async ({ stored, checks }) => {
    if (stored !== null) localStorage.setItem(LAST_CHECK_KEY, String(stored));
    const shell = fakeShell({ "plugin:updater|check": () => null, "plugin:app|version": () => "0.11.1" });
    inRoot(() => createUpdaterStore(() => {}));
    await settle();
    expect(shell.count("plugin:updater|check")).toBe(checks);
  });

  it("checks again on focus once a day has passed, and a failed check keeps the last-check time", async () => {
    let fail = false;
    const shell = fakeShell({
      "plugin:updater|check": () => {
        if (fail) throw new Error("manifest unreachable");
        return null;
      },
    });
    const store = inRoot(() => createUpdaterStore(() => {}));
    await settle();
    expect(shell.count("plugin:updater|check")).toBe(1);
    expect(localStorage.getItem(LAST_CHECK_KEY)).toBe(String(NOW));

    shell.emit(WINDOW_FOCUS_EVENT, true);
    await settle();
    expect(shell.count("plugin:updater|check")).toBe(1); // within 24 hours

    vi.setSystemTime(NOW + CHECK_INTERVAL_MS);
    shell.emit(WINDOW_FOCUS_EVENT, false);
    await settle();
    expect(shell.count("plugin:updater|check")).toBe(1); // losing focus checks nothing

    fail = true;
    shell.emit(WINDOW_FOCUS_EVENT, true);
    await settle();
    expect(shell.count("plugin:updater|check")).toBe(2);
    expect(localStorage.getItem(LAST_CHECK_KEY)).toBe(String(NOW));
    expect(store.updateStatus()).toEqual({ state: "idle", lastCheckedAt: NOW }); // quiet: restored

    fail = false;
    shell.emit(WINDOW_FOCUS_EVENT, true);
    await settle();
    expect(shell.count("plugin:updater|check")).toBe(3);
    expect(localStorage.getItem(LAST_CHECK_KEY)).toBe(String(NOW + CHECK_INTERVAL_MS));
  });

  it("shares one check between concurrent callers", async () => {
    localStorage.setItem(LAST_CHECK_KEY, String(NOW));
    let answer!: (value: null) => void;
    const shell = fakeShell({ "plugin:updater|check": () => new Promise((resolve) => (answer = resolve)) });
    const store = inRoot(() => createUpdaterStore(() => {}));
    const first = store.checkForUpdates();
    const second = store.checkForUpdates();
    await settle();
    answer(null);
    expect(await first).toEqual({ state: "latest" });
    expect(await second).toEqual({ state: "latest" });
    expect(shell.count("plugin:updater|check")).toBe(1);
  });
});

describe("background download", () => {
  it("retries a failed download once, 5 minutes later", async () => {
    let downloads = 0;
    const shell = fakeShell({
      "plugin:updater|check": () => UPDATE,
      "plugin:updater|download": () => {
        downloads++;
        throw new Error(`connection reset ${downloads}`);
      },
    });
    const store = inRoot(() => createUpdaterStore(() => {}));
    await settle();
    expect(downloads).toBe(1);
    expect(store.updateStatus()).toMatchObject({ state: "error", message: "connection reset 1", lastCheckedAt: NOW });

    await vi.advanceTimersByTimeAsync(DOWNLOAD_RETRY_MS - 1);
    expect(downloads).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(downloads).toBe(2);
    await vi.advanceTimersByTimeAsync(DOWNLOAD_RETRY_MS * 3);
    expect(downloads).toBe(2); // only one retry
    expect(shell.count("plugin:updater|download")).toBe(2);
  });

  it("counts progress from the shell's messages until the download is ready", async () => {
    let finish!: (rid: number) => void;
    let channel = 0;
    const shell = fakeShell({
      "plugin:updater|check": () => UPDATE,
      "plugin:updater|download": (args) => {
        channel = args.onEvent as number;
        return new Promise((resolve) => (finish = resolve));
      },
    });
    const store = inRoot(() => createUpdaterStore(() => {}));
    await settle();
    expect(store.updateStatus()).toMatchObject({ state: "downloading", totalBytes: null, downloadedBytes: 0 });
    const send = (message: unknown) => shell.emit(DOWNLOAD_PROGRESS_EVENT, { channel, message });
    send({ event: "Started", data: { contentLength: 1000 } });
    send({ event: "Progress", data: { chunkLength: 300 } });
    shell.emit(DOWNLOAD_PROGRESS_EVENT, {
      channel: channel + 100,
      message: { event: "Progress", data: { chunkLength: 5 } },
    });
    send({ event: "Progress", data: { chunkLength: 200 } });
    expect(store.updateStatus()).toMatchObject({ state: "downloading", totalBytes: 1000, downloadedBytes: 500 });
    finish(11);
    await settle();
    expect(store.updateStatus()).toMatchObject({ state: "ready", version: "0.12.0", notes: "notes" });
  });
});

describe("forced update", () => {
  function forced(handlers: Record<string, Handler>, minVersion = "v0.12.0-beta") {
    const shell = fakeShell({
      "plugin:app|version": () => "0.11.1",
      "plugin:http|fetch": () => 1,
      "plugin:http|fetch_send": () => ({ status: 200, statusText: "OK", url: "", headers: [], rid: 2 }),
      "plugin:http|fetch_read_body": () => new TextEncoder().encode(JSON.stringify({ min_version: minVersion })),
      ...handlers,
    });
    localStorage.setItem(LAST_CHECK_KEY, String(NOW));
    const stores = inRoot(() => {
      const updater = createUpdaterStore(() => {});
      return { updater, force: createForceUpdateStore(updater) };
    });
    return { shell, ...stores };
  }

  it("three failed attempts end in the failed phase, which offers the web site", async () => {
    const { shell, force } = forced({
      "plugin:updater|check": () => UPDATE,
      "plugin:updater|download": () => {
        throw new Error("download failed");
      },
    });
    vi.stubGlobal("__VELQUOR_DEPLOYMENT__", { product_site: "https://velquor.example/" });
    await settle();
    expect(await force.ensureAllowedToSend()).toBe(false);
    render(() => (
      <ForceUpdateProvider store={force}>
        <ForceUpdateCard />
      </ForceUpdateProvider>
    ));
    expect(screen.getByText(/当前版本过旧，无法进行对话/)).toBeTruthy();
    // One warning icon beside the notice: the warning triangle.
    expect(screen.getByRole("alert").querySelectorAll("svg")).toHaveLength(1);
    expect(screen.getByRole("alert").querySelector("svg")?.getAttribute("data-icon")).toBe("warning-triangle");
    fireEvent.click(screen.getByRole("button", { name: "开始更新" }));
    await settle();
    expect(shell.count("plugin:updater|download")).toBe(3);
    expect(force.phase()).toBe("failed");
    expect(shell.count("plugin:updater|install")).toBe(0);
    fireEvent.click(screen.getByRole("button", { name: "前往官网下载" }));
    await settle();
    expect(shell.bridge.invoke).toHaveBeenCalledWith("plugin:opener|open_url", { url: "https://velquor.example/" });
    // The forced flow schedules no background retry.
    await vi.advanceTimersByTimeAsync(DOWNLOAD_RETRY_MS * 2);
    expect(shell.count("plugin:updater|download")).toBe(3);
  });

  it("a download that succeeds on the second attempt is installed and the program restarted", async () => {
    let downloads = 0;
    const { shell, force } = forced({
      "plugin:updater|check": () => UPDATE,
      "plugin:updater|download": () => {
        if (++downloads === 1) throw new Error("reset");
        return 12;
      },
    });
    await settle();
    await force.ensureAllowedToSend();
    await force.startUpdate();
    await settle();
    expect(downloads).toBe(2);
    expect(shell.bridge.invoke).toHaveBeenCalledWith("plugin:updater|install", { updateRid: 7, bytesRid: 12 });
    expect(shell.count("plugin:process|restart")).toBe(1);
    expect(force.phase()).toBe("installing");
  });

  it.each([
    { name: "its first download", failures: 0 },
    { name: "a download that failed once", failures: 1 },
  ])("an update installed after $name reports the install once, after the start", async ({ failures }) => {
    let downloads = 0;
    const { force } = forced({
      "plugin:updater|check": () => UPDATE,
      "plugin:updater|download": () => {
        if (++downloads <= failures) throw new Error("reset");
        return 12;
      },
    });
    await settle();
    await force.ensureAllowedToSend();
    analytics.track.mockClear();
    await force.startUpdate();
    await settle();
    expect(analytics.track.mock.calls.map(([name]) => name)).toEqual([
      "force_update_started",
      "force_update_install_started",
    ]);
    expect(analytics.track).toHaveBeenLastCalledWith("force_update_install_started", { app_version: "0.11.1" });
  });

  it.each([
    { running: "0.11.1", minimum: "v0.12.0-beta", blocks: true },
    { running: "0.11.1", minimum: "V0.12+build.5", blocks: true },
    { running: "0.11.1", minimum: " 0.11.1 ", blocks: false },
    { running: "0.11.1", minimum: "0.11", blocks: false },
    { running: "0.11.1", minimum: "1", blocks: true },
    { running: "0.11.1", minimum: "latest", blocks: false },
    { running: "0.11.1", minimum: "1.2.3.4", blocks: false },
    { running: "0.11.1", minimum: "", blocks: false },
  ])("minimum $minimum with $running running: blocks $blocks", async ({ running, minimum, blocks }) => {
    expect(isOlderVersion(running, minimum.trim())).toBe(blocks);
    const { force } = forced({ "plugin:updater|check": () => null }, minimum);
    await settle();
    expect(await force.ensureAllowedToSend()).toBe(!blocks);
    expect(force.hasBlock()).toBe(blocks);
  });

  it("shows the download percentage only once a positive total is known", async () => {
    let channel = 0;
    const { shell, force } = forced({
      "plugin:updater|check": () => UPDATE,
      "plugin:updater|download": (args) => {
        channel = args.onEvent as number;
        return new Promise(() => {});
      },
    });
    await settle();
    await force.ensureAllowedToSend();
    render(() => (
      <ForceUpdateProvider store={force}>
        <ForceUpdateCard />
      </ForceUpdateProvider>
    ));
    void force.startUpdate();
    await settle();
    expect(screen.getByRole("status").textContent).toBe("下载中...");
    shell.emit(DOWNLOAD_PROGRESS_EVENT, { channel, message: { event: "Started", data: { contentLength: 0 } } });
    expect(screen.getByRole("status").textContent).toBe("下载中...");
    shell.emit(DOWNLOAD_PROGRESS_EVENT, { channel, message: { event: "Started", data: { contentLength: 200 } } });
    shell.emit(DOWNLOAD_PROGRESS_EVENT, { channel, message: { event: "Progress", data: { chunkLength: 51 } } });
    expect(screen.getByRole("status").textContent).toBe("下载中...  25%");
  });
});

describe("interface hot swap at start", () => {
  it.each([
    { available: false, reloads: 0, applies: 0 },
    { available: true, reloads: 1, applies: 1 },
  ])("confirms the running bundle first (newer bundle: $available)", async ({ available, reloads, applies }) => {
    const shell = fakeShell({ "plugin:hotswap|hotswap_check": () => ({ available }) });
    const reload = vi.fn();
    await runHotSwap(reload);
    expect(shell.calls[0]).toBe("plugin:hotswap|hotswap_notify_ready");
    expect(shell.count("plugin:hotswap|hotswap_apply")).toBe(applies);
    expect(reload).toHaveBeenCalledTimes(reloads);
  });

  it("stops at a failed apply without reloading and logs it", async () => {
    fakeShell({
      "plugin:hotswap|hotswap_check": () => ({ available: true }),
      "plugin:hotswap|hotswap_apply": () => {
        throw new Error("signature verification failed");
      },
    });
    const reload = vi.fn();
    await runHotSwap(reload);
    expect(reload).not.toHaveBeenCalled();
    expect(console.error).toHaveBeenCalledWith("[hotswap] update failed: signature verification failed");
  });
});
