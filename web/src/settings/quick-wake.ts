// The quick-wake shortcut: one global shortcut, stored in the native settings, that brings
// the main window back from anywhere on the desktop while the user is signed in. Every
// operation does nothing when the page runs outside the desktop window.
import { invoke, isDesktopShell } from "../shell/bridge";
import { globalShortcut, type ShortcutEvent } from "../shell/native";
import { enterMainWindowMode } from "../shell/window-modes";
import { createSignal } from "solid-js";

export class ShortcutConflictError extends Error {
  constructor(shortcut: string) {
    super(`Shortcut is already registered: ${shortcut}`);
    this.name = "ShortcutConflictError";
  }
}

/** How the native side starts its refusal of a combination another program holds. */
const TAKEN_BY_ANOTHER_PROGRAM = "Shortcut is taken by another program: ";

const [current, setCurrent] = createSignal("");
/** The current shortcut, the empty text when there is none. */
export const quickWakeShortcut = current;

let guard: () => boolean = () => false;
/** A new shortcut is being recorded: the current one stays unregistered until it ends. */
let suspended = false;
function restoreMainWindow(): void {
  enterMainWindowMode().catch((error: unknown) =>
    console.warn("[shortcut] failed to reset main window geometry", error),
  );
}
let onPress: () => void = restoreMainWindow;

function handlePress(event: ShortcutEvent): void {
  if (event.state === "Pressed" && guard()) onPress();
}

async function unregisterIfRegistered(shortcut: string): Promise<void> {
  if (shortcut !== "" && (await globalShortcut.isRegistered(shortcut))) await globalShortcut.unregister(shortcut);
}

async function persist(shortcut: string): Promise<void> {
  try {
    await invoke("set_quick_wake_shortcut", { shortcut });
  } catch (error) {
    console.warn("[shortcut] failed to persist shortcut:", error);
  }
}

/** Registers the stored shortcut; answers the operation that unregisters it. */
export async function initQuickWakeShortcut(signedIn: () => boolean, pressed?: () => void): Promise<() => void> {
  guard = signedIn;
  if (pressed) onPress = pressed;
  if (!isDesktopShell()) return () => {};
  try {
    const stored = await invoke("get_quick_wake_shortcut");
    if (typeof stored === "string" && stored !== "") setCurrent(stored);
  } catch (error) {
    console.warn("[shortcut] failed to load persisted shortcut:", error);
  }
  const shortcut = current();
  if (shortcut === "") return () => {};
  await unregisterIfRegistered(shortcut);
  await globalShortcut.register(shortcut, handlePress);
  return () => void globalShortcut.unregister(shortcut).catch(() => {});
}

/**
 * Takes up a shortcut stored while the page had none: the native side stores the default once
 * the engine has started, after the page read the empty setting of a first run. It is registered
 * at once (when a recording is going on, once that ends) and the box shows it.
 */
export async function takeUpStoredQuickWakeShortcut(): Promise<void> {
  if (!isDesktopShell() || current() !== "") return;
  const stored = await invoke("get_quick_wake_shortcut");
  if (typeof stored !== "string" || stored === "" || current() !== "") return;
  // Shown once it is in force, as the stored one at start-up.
  try {
    if (!suspended) {
      await unregisterIfRegistered(stored);
      await globalShortcut.register(stored, handlePress);
    }
  } finally {
    if (current() === "") setCurrent(stored);
  }
}

export async function changeQuickWakeShortcut(shortcut: string): Promise<void> {
  if (!isDesktopShell()) return;
  const previous = current();
  if (shortcut !== previous && (await globalShortcut.isRegistered(shortcut))) throw new ShortcutConflictError(shortcut);
  await unregisterIfRegistered(previous);
  try {
    await globalShortcut.register(shortcut, handlePress);
  } catch (error) {
    // Another program holds the combination: the user picks again, as for one of ours.
    const message = error instanceof Error ? error.message : String(error);
    if (!message.startsWith(TAKEN_BY_ANOTHER_PROGRAM)) throw error;
    throw new ShortcutConflictError(shortcut);
  }
  setCurrent(shortcut);
  await persist(shortcut);
}

export async function clearQuickWakeShortcut(): Promise<void> {
  if (!isDesktopShell()) return;
  await unregisterIfRegistered(current());
  setCurrent("");
  await persist("");
}

export async function suspendQuickWakeShortcut(): Promise<void> {
  if (!isDesktopShell()) return;
  suspended = true;
  await unregisterIfRegistered(current());
}

export async function resumeQuickWakeShortcut(): Promise<void> {
  if (!isDesktopShell()) return;
  suspended = false;
  const shortcut = current();
  if (shortcut !== "" && !(await globalShortcut.isRegistered(shortcut)))
    await globalShortcut.register(shortcut, handlePress);
}

const MODIFIER_KEYS = new Set(["Alt", "Control", "Shift", "Meta"]);
const NAMED_CODES = new Set([
  "Space",
  "Enter",
  "Tab",
  "Escape",
  "Backspace",
  "Delete",
  "Insert",
  "Home",
  "End",
  "PageUp",
  "PageDown",
  "ArrowUp",
  "ArrowDown",
  "ArrowLeft",
  "ArrowRight",
]);
const PUNCTUATION: Record<string, string> = {
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Semicolon: ";",
  Quote: "'",
  Comma: ",",
  Period: ".",
  Slash: "/",
  Backquote: "`",
};

function keyOfCode(code: string): string | null {
  let match = /^Key([A-Z])$/.exec(code);
  if (match?.[1]) return match[1];
  match = /^Digit([0-9])$/.exec(code);
  if (match?.[1]) return match[1];
  if (/^F[1-9][0-9]?$/.test(code)) return code;
  if (NAMED_CODES.has(code)) return code;
  return PUNCTUATION[code] ?? null;
}

type KeyPress = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey">;

/** The shortcut text of a key press (modifiers Control, Alt, Shift, Super, then the key), or null. */
export function shortcutFromKeyEvent(event: KeyPress): string | null {
  if (MODIFIER_KEYS.has(event.key)) return null;
  const parts: string[] = [];
  if (event.ctrlKey) parts.push("Control");
  if (event.altKey) parts.push("Alt");
  if (event.shiftKey) parts.push("Shift");
  if (event.metaKey) parts.push("Super");
  if (parts.length === 0) return null;
  const key = keyOfCode(event.code);
  if (key === null) return null;
  return [...parts, key].join("+");
}

const CAPS: Record<string, string> = { Control: "Ctrl", Alt: "Alt", Shift: "Shift", Super: "Win" };

/** The key caps of a shortcut: "Control+Shift+K" -> ["Ctrl", "Shift", "K"]. */
export function shortcutKeyCaps(shortcut: string): string[] {
  if (shortcut === "") return [];
  return shortcut.split("+").map((part) => CAPS[part] ?? part.toUpperCase());
}

/** The key caps joined for reading: "Ctrl + Shift + K". */
export function shortcutKeyLabels(shortcut: string): string {
  return shortcutKeyCaps(shortcut).join(" + ");
}

export function resetQuickWakeForTesting(): void {
  setCurrent("");
  suspended = false;
  guard = () => false;
  onPress = restoreMainWindow;
}
