import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../shell/fake-bridge";
import { GLOBAL_SHORTCUT_EVENT } from "../shell/native";
import {
  changeQuickWakeShortcut,
  clearQuickWakeShortcut,
  initQuickWakeShortcut,
  quickWakeShortcut,
  resetQuickWakeForTesting,
  resumeQuickWakeShortcut,
  ShortcutConflictError,
  shortcutFromKeyEvent,
  shortcutKeyLabels,
  suspendQuickWakeShortcut,
  takeUpStoredQuickWakeShortcut,
} from "./quick-wake";

const press = (code: string, key: string, held: string[] = []) => ({
  code,
  key,
  ctrlKey: held.includes("ctrl"),
  altKey: held.includes("alt"),
  shiftKey: held.includes("shift"),
  metaKey: held.includes("meta"),
});

describe("shortcutFromKeyEvent", () => {
  it.each([
    [["ctrl", "shift"], "KeyK", "k", "Control+Shift+K", "Ctrl + Shift + K"],
    [["alt"], "Digit1", "1", "Alt+1", "Alt + 1"],
    [["meta"], "F12", "F12", "Super+F12", "Win + F12"],
    [["shift", "meta", "alt", "ctrl"], "KeyA", "A", "Control+Alt+Shift+Super+A", "Ctrl + Alt + Shift + Win + A"],
    [["ctrl"], "ArrowUp", "ArrowUp", "Control+ArrowUp", "Ctrl + ARROWUP"],
    [["ctrl", "alt"], "BracketLeft", "[", "Control+Alt+[", "Ctrl + Alt + ["],
    [["ctrl"], "Backslash", "\\", "Control+\\", "Ctrl + \\"],
    [["ctrl"], "Backquote", "`", "Control+`", "Ctrl + `"],
    [["ctrl"], "Space", " ", "Control+Space", "Ctrl + SPACE"],
    // The physical key counts, not the character a layout or Shift makes of it.
    [["shift", "alt"], "Digit2", "@", "Alt+Shift+2", "Alt + Shift + 2"],
  ])("%j %s -> %s", (held, code, key, shortcut, caps) => {
    const text = shortcutFromKeyEvent(press(code, key, held));
    expect(text).toBe(shortcut);
    expect(shortcutKeyLabels(text!)).toBe(caps);
  });

  it.each([
    ["no modifier", [], "KeyK", "k"],
    ["a modifier alone", ["shift"], "ShiftLeft", "Shift"],
    ["Control alone", ["ctrl"], "ControlRight", "Control"],
    ["a keypad key", ["ctrl"], "Numpad1", "1"],
    ["F100", ["ctrl"], "F100", "F100"],
    ["F0", ["ctrl"], "F0", "F0"],
    ["an unknown code", ["ctrl"], "IntlBackslash", "<"],
  ])("refuses %s", (_name, held, code, key) => {
    expect(shortcutFromKeyEvent(press(code, key, held))).toBeNull();
  });
});

function shell(
  options: {
    stored?: string | null;
    registered?: string[];
    refuse?: string[];
    taken?: string[];
    storeFails?: boolean;
  } = {},
) {
  const registered = new Set(options.registered ?? []);
  const fake = installFakeBridge(async (name, args) => {
    const shortcut = (args as { shortcut?: string; shortcuts?: string[] } | undefined)?.shortcuts?.[0];
    switch (name) {
      case "get_quick_wake_shortcut":
        return options.stored ?? null;
      case "set_quick_wake_shortcut":
        if (options.storeFails) throw new Error("disk full");
        return null;
      case "plugin:global-shortcut|is_registered":
        return registered.has((args as { shortcut: string }).shortcut);
      case "plugin:global-shortcut|register":
        if (options.refuse?.includes(shortcut!)) throw new Error("Global shortcuts need an X11 display");
        // The native side answers a grab that another X client holds with this text.
        if (options.taken?.includes(shortcut!)) throw `Shortcut is taken by another program: ${shortcut}`;
        registered.add(shortcut!);
        return null;
      case "plugin:global-shortcut|unregister":
        registered.delete(shortcut!);
        return null;
      default:
        return null;
    }
  });
  const calls = (name: string) => fake.bridge.invoke.mock.calls.filter(([n]) => n === name).map(([, a]) => a);
  return { ...fake, registered, calls };
}

afterEach(() => {
  resetQuickWakeForTesting();
  vi.unstubAllGlobals();
});

describe("the quick-wake module", () => {
  it("registers the stored shortcut and acts on presses only while signed in", async () => {
    const fake = shell({ stored: "Control+Shift+K" });
    let signedIn = false;
    const onPress = vi.fn();
    const dispose = await initQuickWakeShortcut(() => signedIn, onPress);
    expect([...fake.registered]).toEqual(["Control+Shift+K"]);
    fake.emit(GLOBAL_SHORTCUT_EVENT, { shortcut: "Control+Shift+K", state: "Pressed" });
    signedIn = true;
    fake.emit(GLOBAL_SHORTCUT_EVENT, { shortcut: "Control+Shift+K", state: "Released" });
    fake.emit(GLOBAL_SHORTCUT_EVENT, { shortcut: "Control+Shift+K", state: "Pressed" });
    expect(onPress).toHaveBeenCalledTimes(1);
    dispose();
    await Promise.resolve();
    expect(fake.registered.size).toBe(0);
  });

  it("registers nothing on a fresh installation", async () => {
    const fake = shell({ stored: null });
    await initQuickWakeShortcut(() => true);
    expect(fake.calls("plugin:global-shortcut|register")).toEqual([]);
    expect(quickWakeShortcut()).toBe("");
  });

  it("changes: unregisters the old one, registers and stores the new one", async () => {
    const fake = shell({ stored: "Alt+A" });
    await initQuickWakeShortcut(() => true);
    await changeQuickWakeShortcut("Control+Shift+K");
    expect([...fake.registered]).toEqual(["Control+Shift+K"]);
    expect(fake.calls("set_quick_wake_shortcut")).toEqual([{ shortcut: "Control+Shift+K" }]);
    expect(quickWakeShortcut()).toBe("Control+Shift+K");
  });

  it("refuses a combination the page has registered already, and passes a plugin refusal on", async () => {
    const fake = shell({ stored: "Alt+A", registered: ["Control+K"], refuse: ["Control+J"] });
    await initQuickWakeShortcut(() => true);
    const conflict = await changeQuickWakeShortcut("Control+K").catch((e: unknown) => e);
    expect(conflict).toBeInstanceOf(ShortcutConflictError);
    expect((conflict as Error).message).toBe("Shortcut is already registered: Control+K");
    expect((conflict as Error).name).toBe("ShortcutConflictError");
    await expect(changeQuickWakeShortcut("Control+J")).rejects.toThrow("Global shortcuts need an X11 display");
    expect(quickWakeShortcut()).toBe("Alt+A");
    expect(fake.calls("set_quick_wake_shortcut")).toEqual([]);
  });

  it("takes a combination another program holds as a conflict and keeps the old shortcut", async () => {
    const fake = shell({ stored: "Alt+A", taken: ["Control+Alt+T"] });
    await initQuickWakeShortcut(() => true);
    const conflict = await changeQuickWakeShortcut("Control+Alt+T").catch((e: unknown) => e);
    expect(conflict).toBeInstanceOf(ShortcutConflictError);
    expect(quickWakeShortcut()).toBe("Alt+A");
    // Held again once recording ends.
    await resumeQuickWakeShortcut();
    expect([...fake.registered]).toEqual(["Alt+A"]);
    expect(fake.calls("set_quick_wake_shortcut")).toEqual([]);
  });

  describe("a first run, whose default is stored once the engine has started", () => {
    it("takes up the stored default: shown, held and acting on presses", async () => {
      const setting: { stored: string | null } = { stored: null };
      const fake = shell(setting);
      const onPress = vi.fn();
      await initQuickWakeShortcut(() => true, onPress);
      expect(quickWakeShortcut()).toBe("");
      setting.stored = "Alt+A";
      await takeUpStoredQuickWakeShortcut();
      expect(quickWakeShortcut()).toBe("Alt+A");
      expect([...fake.registered]).toEqual(["Alt+A"]);
      fake.emit(GLOBAL_SHORTCUT_EVENT, { shortcut: "Alt+A", state: "Pressed" });
      expect(onPress).toHaveBeenCalledTimes(1);
      // A later engine start changes nothing.
      await takeUpStoredQuickWakeShortcut();
      expect(fake.calls("plugin:global-shortcut|register")).toHaveLength(1);
    });

    it.each([
      ["one the person recorded meanwhile", "Control+K"],
      ["the empty one the person cleared to", ""],
    ])("keeps %s", async (_name, chosen) => {
      const setting: { stored: string | null } = { stored: null };
      const fake = shell(setting);
      await initQuickWakeShortcut(() => true);
      if (chosen) await changeQuickWakeShortcut(chosen);
      else await clearQuickWakeShortcut();
      setting.stored = chosen;
      await takeUpStoredQuickWakeShortcut();
      expect(quickWakeShortcut()).toBe(chosen);
      expect([...fake.registered]).toEqual(chosen ? [chosen] : []);
    });

    it("holds the default only once a recording going on has ended", async () => {
      const setting: { stored: string | null } = { stored: null };
      const fake = shell(setting);
      await initQuickWakeShortcut(() => true);
      await suspendQuickWakeShortcut();
      setting.stored = "Alt+A";
      await takeUpStoredQuickWakeShortcut();
      expect(quickWakeShortcut()).toBe("Alt+A");
      expect(fake.registered.size).toBe(0);
      await resumeQuickWakeShortcut();
      expect([...fake.registered]).toEqual(["Alt+A"]);
    });
  });

  it("keeps the new shortcut when storing it fails, and clears to the empty text", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const fake = shell({ stored: "Alt+A", storeFails: true });
    await initQuickWakeShortcut(() => true);
    await changeQuickWakeShortcut("Control+1");
    expect(quickWakeShortcut()).toBe("Control+1");
    expect(warn).toHaveBeenCalledWith("[shortcut] failed to persist shortcut:", expect.any(Error));
    await clearQuickWakeShortcut();
    expect(quickWakeShortcut()).toBe("");
    expect(fake.registered.size).toBe(0);
    warn.mockRestore();
  });
});
