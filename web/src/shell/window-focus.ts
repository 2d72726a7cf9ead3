// Whether the program's window has the keyboard focus, as one reactive value. Inside the
// desktop shell it follows the window's own focus events (the web view's DOM focus and
// blur would also fire for focus moving into a frame); outside it the document's focus.
// Tracking starts the first time somebody reads the value.
import { createSignal } from "solid-js";
import { isDesktopShell } from "./bridge";
import { appWindow } from "./native";

const [focused, setFocused] = createSignal(true);
let started = false;
let stopTracking: (() => void) | null = null;

function startTracking(): void {
  started = true;
  if (isDesktopShell()) {
    let stopped = false;
    let unlisten: (() => void) | null = null;
    stopTracking = () => {
      stopped = true;
      unlisten?.();
    };
    appWindow
      .onFocusChanged((value) => setFocused(value === true))
      .then((stop) => {
        if (stopped) stop();
        else unlisten = stop;
      })
      .catch((error: unknown) => console.warn("[window] focus subscription failed", error));
    appWindow
      .isFocused()
      .then((value) => {
        if (!stopped) setFocused(value === true);
      })
      .catch((error: unknown) => console.warn("[window] focus query failed", error));
    return;
  }
  if (typeof window === "undefined") return;
  setFocused(document.hasFocus());
  const onFocus = () => setFocused(true);
  const onBlur = () => setFocused(false);
  window.addEventListener("focus", onFocus);
  window.addEventListener("blur", onBlur);
  stopTracking = () => {
    window.removeEventListener("focus", onFocus);
    window.removeEventListener("blur", onBlur);
  };
}

/** True while the window has the focus (reactive). */
export function windowFocused(): boolean {
  if (!started) startTracking();
  return focused();
}

/** Forgets the tracking, so that the next read starts it again (tests). */
export function resetWindowFocusForTesting(): void {
  stopTracking?.();
  stopTracking = null;
  started = false;
  setFocused(true);
}
