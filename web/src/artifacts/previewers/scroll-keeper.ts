// Keeps a previewer's scroll position across reloads of the same file: captured before a reload,
// put back once the new content is on screen, and again when a hidden panel is shown. A file
// shown in parts (a workbook's sheets) keeps a position per part.
import { createEffect, on, onCleanup } from "solid-js";

/** How often an element inside a frame is read: its scroll events may go to the frame's document. */
export const FRAME_POLL_MS = 100;

export function previewScrollKeeper(focused: () => boolean) {
  let element: HTMLElement | null = null;
  let path = "";
  let part = "";
  let position = { top: 0, left: 0 };
  /** The positions of the file's other parts, by part. */
  const parts = new Map<string, { top: number; left: number }>();
  let paused = false;
  let restoring = false;
  let poll: ReturnType<typeof setInterval> | undefined;
  const record = () => {
    if (element && !paused && !restoring && focused()) position = { top: element.scrollTop, left: element.scrollLeft };
  };
  const stopPolling = () => {
    clearInterval(poll);
    poll = undefined;
  };
  const pollFramed = (target: HTMLElement) => {
    stopPolling();
    if (target.ownerDocument === document) return;
    poll = setInterval(() => {
      const frame = target.ownerDocument.defaultView?.frameElement;
      if (!target.isConnected || !frame?.isConnected) stopPolling();
      else if (target === element) record();
    }, FRAME_POLL_MS);
  };
  const restore = () => {
    const target = element;
    const saved = position;
    restoring = true;
    requestAnimationFrame(() => {
      restoring = false;
      if (!target || !focused()) return;
      target.scrollTop = saved.top;
      target.scrollLeft = saved.left;
    });
  };
  createEffect(
    on(
      focused,
      (now, was) => {
        if (now && was === false && !paused) restore();
      },
      { defer: true },
    ),
  );
  onCleanup(() => {
    stopPolling();
    element?.removeEventListener("scroll", record);
  });
  return {
    /** Follows `next`, showing `nextPart` of `nextPath`; another file starts at the top. */
    follow(next: HTMLElement | null, nextPath: string, nextPart = "") {
      if (nextPath !== path) {
        parts.clear();
        position = { top: 0, left: 0 };
      } else if (nextPart !== part) {
        parts.set(part, position);
        position = parts.get(nextPart) ?? { top: 0, left: 0 };
      }
      path = nextPath;
      part = nextPart;
      if (next === element) return;
      element?.removeEventListener("scroll", record);
      stopPolling();
      element = next;
      if (!next) return;
      next.addEventListener("scroll", record, { passive: true });
      pollFramed(next);
    },
    pause(value: boolean) {
      paused = value;
    },
    capture: record,
    restore,
  };
}

export type PreviewScrollKeeper = ReturnType<typeof previewScrollKeeper>;
