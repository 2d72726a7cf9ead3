import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "./fake-bridge";
import { enterLoginWindowMode, enterMainWindowMode } from "./window-modes";

// Every test runs on fake timers: a repeated chrome mode left pending by one test would
// otherwise reach the bridge of a later one.
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

function shell(state: { fullscreen: boolean; maximized: boolean }, fail?: (name: string, calls: number) => unknown) {
  const counts = new Map<string, number>();
  return installFakeBridge(async (name) => {
    counts.set(name, (counts.get(name) ?? 0) + 1);
    if (fail) {
      const error = fail(name, counts.get(name)!);
      if (error !== undefined) throw error;
    }
    if (name === "plugin:window|is_fullscreen") return state.fullscreen;
    if (name === "plugin:window|is_maximized") return state.maximized;
    return null;
  });
}

const calls = (bridge: ReturnType<typeof installFakeBridge>["bridge"]) =>
  bridge.invoke.mock.calls.map(([name, args]) => (args === undefined ? name : `${name} ${JSON.stringify(args)}`));

describe("window modes", () => {
  it("a mode asked for while another is changing waits for it, so the last one asked for stays", async () => {
    const { bridge } = shell({ fullscreen: false, maximized: false });
    const main = enterMainWindowMode();
    const login = enterLoginWindowMode();
    await Promise.all([main, login]);
    const sizes = calls(bridge).filter(
      (c) => c.startsWith("plugin:window|set_size") || c.startsWith("set_window_chrome_mode"),
    );
    expect(sizes.slice(0, 4)).toEqual([
      'plugin:window|set_size {"value":{"width":1200,"height":720}}',
      'set_window_chrome_mode {"mode":"main"}',
      'plugin:window|set_size {"value":{"width":640,"height":680}}',
      'set_window_chrome_mode {"mode":"login"}',
    ]);
  });

  it("enters the small fixed sign-in window in order, leaving full screen and maximised first", async () => {
    const { bridge } = shell({ fullscreen: true, maximized: true });
    await enterLoginWindowMode();
    expect(calls(bridge)).toEqual([
      "plugin:window|is_fullscreen",
      'plugin:window|set_fullscreen {"value":false}',
      "plugin:window|is_maximized",
      "plugin:window|unmaximize",
      'plugin:window|set_min_size {"value":{"width":640,"height":680}}',
      'plugin:window|set_size {"value":{"width":640,"height":680}}',
      'plugin:window|set_resizable {"value":false}',
      "plugin:window|center",
      "plugin:window|show",
      "plugin:window|unminimize",
      "plugin:window|set_focus",
      'set_window_chrome_mode {"mode":"login"}',
    ]);
    vi.advanceTimersByTime(49);
    expect(bridge.invoke).toHaveBeenCalledTimes(12);
    vi.advanceTimersByTime(1);
    expect(calls(bridge).at(-1)).toBe('set_window_chrome_mode {"mode":"login"}');
  });

  it("enters the large main window, resizable first", async () => {
    const { bridge } = shell({ fullscreen: false, maximized: false });
    await enterMainWindowMode();
    expect(calls(bridge)).toEqual([
      'plugin:window|set_resizable {"value":true}',
      "plugin:window|is_fullscreen",
      "plugin:window|is_maximized",
      'plugin:window|set_size {"value":{"width":1200,"height":720}}',
      'plugin:window|set_min_size {"value":{"width":760,"height":540}}',
      "plugin:window|center",
      "plugin:window|show",
      "plugin:window|unminimize",
      "plugin:window|set_focus",
      'set_window_chrome_mode {"mode":"main"}',
    ]);
  });

  it("stops at a failing step, and only warns when the repeated chrome mode fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const failing = shell({ fullscreen: false, maximized: false }, (name) =>
      name === "plugin:window|center" ? "window not found" : undefined,
    );
    await expect(enterLoginWindowMode()).rejects.toBe("window not found");
    expect(calls(failing.bridge)).not.toContain("plugin:window|show");

    const repeated = shell({ fullscreen: false, maximized: false }, (name, count) =>
      name === "set_window_chrome_mode" && count === 2 ? "gone" : undefined,
    );
    await enterMainWindowMode();
    await vi.advanceTimersByTimeAsync(50);
    expect(repeated.bridge.invoke).toHaveBeenLastCalledWith("set_window_chrome_mode", { mode: "main" });
    expect(warn).toHaveBeenCalledWith("[window] repeated chrome mode failed", "gone");
  });

  it("does nothing outside the desktop shell", async () => {
    await expect(enterLoginWindowMode()).resolves.toBeUndefined();
    await expect(enterMainWindowMode()).resolves.toBeUndefined();
  });
});
