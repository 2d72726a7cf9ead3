// The sidebar's slide open and shut.
import { createEffect, createSignal, on, onCleanup } from "solid-js";

export const SIDEBAR_WIDTH_PX = 260;
/** Folded, the task list leaves its expand button: 16 px, its padding and its margin. */
export const FOLDED_SIDEBAR_WIDTH_PX = 40;
export const SIDEBAR_SLIDE_MS = 300;

/** The sidebar's width and whether it is drawn: its width slides between 0 and 260 px over
 * 300 ms; a collapsed sidebar is drawn until it has slid shut, an expanding one from 0 px on. */
export function createSidebarSlide(collapsed: () => boolean) {
  const [mounted, setMounted] = createSignal(!collapsed());
  const [width, setWidth] = createSignal(collapsed() ? 0 : SIDEBAR_WIDTH_PX);
  let timer: ReturnType<typeof setTimeout> | undefined;
  let frame: number | undefined;
  const stop = () => {
    if (timer !== undefined) clearTimeout(timer);
    if (frame !== undefined) cancelAnimationFrame(frame);
    timer = frame = undefined;
  };
  createEffect(
    on(
      collapsed,
      (shut) => {
        stop();
        if (shut) {
          setWidth(0);
          timer = setTimeout(() => setMounted(false), SIDEBAR_SLIDE_MS);
        } else {
          setMounted(true);
          // Drawn at its current width first, so that the change to the full width slides.
          frame = requestAnimationFrame(() => {
            frame = requestAnimationFrame(() => setWidth(SIDEBAR_WIDTH_PX));
          });
        }
      },
      { defer: true },
    ),
  );
  onCleanup(stop);
  return { mounted, width };
}
