// Keeps a scrolling list pinned to its end while new content arrives, unless the user has
// scrolled away from the end. Only the user's own scrolls change whether it follows: a scroll is
// the user's while a hand is on the list (a wheel turn, a key, a touch or a pointer on its
// scroll bar, and a short while after, as a smooth scroll runs on) and the list is not scrolling
// itself. The list's own scrolls are counted, and a move that nobody made (the browser keeping
// the position of content that changed size) changes nothing: the next new content brings a
// following list back to its end. A move up by the user that leaves the end stops the following
// at once, even while one of the list's own scrolls is under way: a streaming reply scrolls
// every frame.
import { createSignal } from "solid-js";

export const AT_BOTTOM_PX = 100;
export const SMOOTH_SCROLL_LOCK_MS = 600;
/** How long after a wheel turn, a key or a touch the list's scrolls still count as the user's. */
export const USER_SCROLL_WINDOW_MS = 500;

export interface ScrollFollower {
  atBottom: () => boolean;
  hasOverflow: () => boolean;
  autoFollow: () => boolean;
  setAutoFollow(value: boolean): void;
  /** Scrolls to the end; smooth for the button. */
  scrollToEnd(smooth?: boolean): void;
  /** The list's scroll handler; `quiet` while the view itself moves the list (a layout re-pin). */
  onScroll(quiet?: boolean): void;
  /** The user is about to scroll up (a wheel turn or a key): stop following now. */
  userScrollsUp(): void;
  /** A wheel turn, a key or a touch on the list: the scrolls that follow are the user's. */
  userInput(): void;
  /** A pointer pressed on the list (its scroll bar) or released. */
  setPointerHeld(held: boolean): void;
  /** Re-reads the list's position. */
  measure(): void;
  /** While an anchor animation runs, scrolls are not the user's. */
  setAnimating(value: boolean): void;
  reset(): void;
  dispose(): void;
}

export function createScrollFollower(list: () => HTMLElement | undefined): ScrollFollower {
  const [atBottom, setAtBottom] = createSignal(true);
  const [hasOverflow, setHasOverflow] = createSignal(false);
  const [autoFollow, setAutoFollow] = createSignal(true);
  let programmatic = 0;
  let animating = false;
  let lastTop = 0;
  let lastInput = Number.NEGATIVE_INFINITY;
  let pointerHeld = false;
  const byUser = () => pointerHeld || performance.now() - lastInput <= USER_SCROLL_WINDOW_MS;
  const pending = new Set<() => void>();

  const later = (run: () => void, ms?: number) => {
    if (ms === undefined && typeof requestAnimationFrame === "function") {
      const id = requestAnimationFrame(() => {
        pending.delete(cancel);
        run();
      });
      const cancel = () => cancelAnimationFrame(id);
      pending.add(cancel);
    } else {
      const id = setTimeout(() => {
        pending.delete(cancel);
        run();
      }, ms ?? 16);
      const cancel = () => clearTimeout(id);
      pending.add(cancel);
    }
  };

  const measure = () => {
    const element = list();
    if (!element || element.clientHeight === 0) return;
    const remaining = element.scrollHeight - element.clientHeight - element.scrollTop;
    setAtBottom(remaining <= AT_BOTTOM_PX);
    setHasOverflow(element.scrollHeight - element.clientHeight > 1);
  };

  return {
    atBottom,
    hasOverflow,
    autoFollow,
    setAutoFollow,
    scrollToEnd(smooth = false) {
      const element = list();
      if (!element) return;
      programmatic++;
      const top = element.scrollHeight;
      if (smooth && typeof element.scrollTo === "function") element.scrollTo({ top, behavior: "smooth" });
      else {
        element.scrollTop = top;
        lastTop = element.scrollTop;
      }
      later(
        () => {
          programmatic--;
          measure();
        },
        smooth ? SMOOTH_SCROLL_LOCK_MS : undefined,
      );
    },
    onScroll(quiet = false) {
      const element = list();
      // A list that is not shown (a full-screen preview hides the column) has no position to judge.
      if (!element || element.clientHeight === 0) return;
      const top = element.scrollTop;
      const movedUp = top < lastTop - 0.5;
      lastTop = top;
      measure();
      if (quiet || animating || !byUser()) return;
      // A shrinking list moves its position up too, but leaves it at the very end.
      const remaining = element.scrollHeight - element.clientHeight - top;
      if (movedUp && remaining > 1) setAutoFollow(false);
      else if (programmatic === 0) setAutoFollow(atBottom());
    },
    userScrollsUp() {
      lastInput = performance.now();
      const element = list();
      if (element && element.scrollTop > 0 && !animating) setAutoFollow(false);
    },
    userInput() {
      lastInput = performance.now();
    },
    setPointerHeld(held) {
      pointerHeld = held;
      if (!held) lastInput = performance.now();
    },
    measure,
    setAnimating(value) {
      animating = value;
    },
    reset() {
      for (const cancel of pending) cancel();
      pending.clear();
      programmatic = 0;
      animating = false;
      lastTop = 0;
      lastInput = Number.NEGATIVE_INFINITY;
      pointerHeld = false;
      setAtBottom(true);
      setAutoFollow(true);
      setHasOverflow(false);
    },
    dispose() {
      for (const cancel of pending) cancel();
      pending.clear();
    },
  };
}

export const ANCHOR_OFFSET_PX = 32;

/** Duration of an anchor jump: longer for longer distances, at most 480 ms. */
export const anchorDuration = (distance: number) => Math.min(480, 240 + 0.18 * Math.abs(distance));
export const easeOutQuart = (p: number) => 1 - (1 - p) ** 4;

/**
 * Animates the list to `target`; jumps when motion is reduced or the distance is tiny. Answers
 * the operation that stops it; `done` learns whether it was stopped before it arrived.
 */
export function animateScroll(element: HTMLElement, target: number, done: (stopped: boolean) => void): () => void {
  const max = Math.max(0, element.scrollHeight - element.clientHeight);
  const to = Math.max(0, Math.min(max, target));
  const from = element.scrollTop;
  const distance = to - from;
  const reduced = typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
  if (reduced || Math.abs(distance) < 1 || typeof requestAnimationFrame !== "function") {
    element.scrollTop = to;
    done(false);
    return () => {};
  }
  const duration = anchorDuration(distance);
  let start: number | null = null;
  let frame = 0;
  let stopped = false;
  const step = (now: number) => {
    if (stopped) return;
    start ??= now;
    const p = Math.min(1, (now - start) / duration);
    element.scrollTop = from + distance * easeOutQuart(p);
    if (p < 1) frame = requestAnimationFrame(step);
    else {
      stopped = true;
      done(false);
    }
  };
  frame = requestAnimationFrame(step);
  return () => {
    if (stopped) return;
    stopped = true;
    cancelAnimationFrame(frame);
    done(true);
  };
}
