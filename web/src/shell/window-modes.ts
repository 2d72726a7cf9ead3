// The two window modes: the small fixed sign-in window and the large main window. Every
// operation is awaited in order; outside the desktop shell nothing happens.
import { invoke, isDesktopShell } from "./bridge";
import { appWindow } from "./native";

export const LOGIN_GEOMETRY = { width: 640, height: 680, minWidth: 640, minHeight: 680 } as const;
export const MAIN_GEOMETRY = { width: 1200, height: 720, minWidth: 760, minHeight: 540 } as const;
export const CHROME_REPEAT_MS = 50;

export type ChromeMode = "login" | "main";

/** Sends the chrome mode, then once more 50 ms later without waiting (the last mode wins). */
export async function sendChromeMode(mode: ChromeMode): Promise<void> {
  await invoke("set_window_chrome_mode", { mode });
  setTimeout(() => {
    invoke("set_window_chrome_mode", { mode }).catch((error: unknown) => {
      console.warn("[window] repeated chrome mode failed", error);
    });
  }, CHROME_REPEAT_MS);
}

async function leaveFullscreenAndMaximized(): Promise<void> {
  if (await appWindow.isFullscreen()) await appWindow.setFullscreen(false);
  if (await appWindow.isMaximized()) await appWindow.unmaximize();
}

async function showRestoredAndFocused(): Promise<void> {
  await appWindow.show();
  await appWindow.unminimize();
  await appWindow.setFocus();
}

// Mode changes run one after another in the order they were asked for, so a change asked for
// while another is still running never interleaves its steps with it: the last one wins.
let modeChanges: Promise<void> = Promise.resolve();
function oneAtATime(change: () => Promise<void>): Promise<void> {
  const next = modeChanges.then(change, change);
  modeChanges = next.catch(() => {});
  return next;
}

export function enterLoginWindowMode(): Promise<void> {
  if (!isDesktopShell()) return Promise.resolve();
  return oneAtATime(async () => {
    await leaveFullscreenAndMaximized();
    await appWindow.setMinSize({ width: LOGIN_GEOMETRY.minWidth, height: LOGIN_GEOMETRY.minHeight });
    await appWindow.setSize(LOGIN_GEOMETRY.width, LOGIN_GEOMETRY.height);
    await appWindow.setResizable(false);
    await appWindow.center();
    await showRestoredAndFocused();
    await sendChromeMode("login");
  });
}

export async function applyMainChromeMode(): Promise<void> {
  if (!isDesktopShell()) return;
  await sendChromeMode("main");
}

export function enterMainWindowMode(): Promise<void> {
  if (!isDesktopShell()) return Promise.resolve();
  return oneAtATime(async () => {
    await appWindow.setResizable(true);
    await leaveFullscreenAndMaximized();
    await appWindow.setSize(MAIN_GEOMETRY.width, MAIN_GEOMETRY.height);
    await appWindow.setMinSize({ width: MAIN_GEOMETRY.minWidth, height: MAIN_GEOMETRY.minHeight });
    await appWindow.center();
    await showRestoredAndFocused();
    await applyMainChromeMode();
  });
}
