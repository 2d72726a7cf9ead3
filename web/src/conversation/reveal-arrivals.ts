// Brings a card that waits for the user into view when it arrives. An expert offer or a pending
// request runs a countdown; the list follows new content only while it sits at its end, so such a
// card could otherwise arrive below the visible part and time out unseen. Each card carries its
// key in `data-arrival-key`; a key that was not due before is revealed once, on arrival.
import { createEffect, on, onCleanup } from "solid-js";

export const ARRIVAL_KEY_ATTRIBUTE = "data-arrival-key";
/** Room kept between a revealed card and the list's edge. */
export const REVEAL_MARGIN_PX = 16;
/** How many animation frames a card may take to appear after its key. */
const MAX_WAIT_FRAMES = 20;

/** How far to scroll so the card shows whole (its top first when it is taller than the list). */
export function revealDelta(card: { top: number; bottom: number }, list: { top: number; bottom: number }): number {
  const room = list.bottom - list.top - 2 * REVEAL_MARGIN_PX;
  if (card.bottom - card.top > room || card.top < list.top) return card.top - REVEAL_MARGIN_PX - list.top;
  if (card.bottom > list.bottom) return card.bottom + REVEAL_MARGIN_PX - list.bottom;
  return 0;
}

export function revealArrivals(options: { list: () => HTMLElement | undefined; keys: () => readonly string[] }): void {
  let due = new Set<string>();
  let frame: number | undefined;
  const cancel = () => {
    if (frame !== undefined) cancelAnimationFrame(frame);
    frame = undefined;
  };

  const reveal = (key: string, waited = 0) => {
    const list = options.list();
    const card = Array.from(list?.querySelectorAll<HTMLElement>(`[${ARRIVAL_KEY_ATTRIBUTE}]`) ?? []).find(
      (element) => element.getAttribute(ARRIVAL_KEY_ATTRIBUTE) === key,
    );
    if (!list || !card) {
      if (waited < MAX_WAIT_FRAMES) frame = requestAnimationFrame(() => reveal(key, waited + 1));
      return;
    }
    frame = undefined;
    const delta = revealDelta(card.getBoundingClientRect(), list.getBoundingClientRect());
    if (Math.abs(delta) < 1) return;
    const top = list.scrollTop + delta;
    const reduced = typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
    if (typeof list.scrollTo === "function") list.scrollTo({ top, behavior: reduced ? "auto" : "smooth" });
    else list.scrollTop = top;
  };

  createEffect(
    on(options.keys, (keys) => {
      const newest = keys.filter((key) => !due.has(key)).pop();
      due = new Set(keys);
      if (newest === undefined) return;
      cancel();
      reveal(newest);
    }),
  );
  onCleanup(cancel);
}
