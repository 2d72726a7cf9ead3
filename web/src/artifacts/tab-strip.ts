// Geometry of the preview tab strip: where a dragged tab would land, how the wheel scrolls the
// strip and where it rests to bring a tab into view.

/** A press becomes a drag once the pointer has moved this far on either axis. */
export const DRAG_THRESHOLD_PX = 5;
/** The pointer may stray this far above or below the strip and still aim at a slot. */
export const DROP_TOLERANCE_PX = 8;
/** The indicator stands this far left of the target tab (or right of the last one). */
export const INDICATOR_GAP_PX = 4;
export const INDICATOR_WIDTH_PX = 2;

export interface Span {
  left: number;
  right: number;
}

export function passedThreshold(dx: number, dy: number): boolean {
  return Math.abs(dx) >= DRAG_THRESHOLD_PX || Math.abs(dy) >= DRAG_THRESHOLD_PX;
}

/** Whether the pointer's height lies within the strip or the tolerance around it. */
export function withinStrip(y: number, strip: { top: number; bottom: number }): boolean {
  return y >= strip.top - DROP_TOLERANCE_PX && y <= strip.bottom + DROP_TOLERANCE_PX;
}

/** The first tab whose horizontal middle lies right of the pointer, else the end. */
export function dropSlot(x: number, tabs: readonly Span[]): number {
  const index = tabs.findIndex((tab) => (tab.left + tab.right) / 2 > x);
  return index < 0 ? tabs.length : index;
}

/** The index the dragged tab moves to for a slot; none when it would stay where it is. */
export function dropIndex(slot: number, from: number): number | null {
  const index = slot > from ? slot - 1 : slot;
  return index === from ? null : index;
}

/**
 * The indicator's left edge in the strip's scrolled content (tabs given in the same frame):
 * before the target tab, or after the last, kept inside the scrollable width.
 */
export function indicatorLeft(slot: number, tabs: readonly Span[], scrollWidth: number): number {
  const target = tabs[slot];
  const last = tabs.at(-1);
  const left = target ? target.left - INDICATOR_GAP_PX : (last?.right ?? 0) + INDICATOR_GAP_PX;
  return Math.max(0, Math.min(left, scrollWidth - INDICATOR_WIDTH_PX));
}

/** A wheel turn over the strip scrolls it sideways by the larger of its two deltas. */
export function sidewaysDelta(deltaX: number, deltaY: number): number {
  return Math.abs(deltaX) >= Math.abs(deltaY) ? deltaX : deltaY;
}

/**
 * Where the strip rests to show the tab at `index` whole (tabs given in the strip's scrolled
 * content, the strip `width` wide): at the start of a tab, the one nearest to `scrollLeft` from
 * which the tab is wholly in view, so that the left edge never cuts a tab down to its close
 * button and the right edge cuts a tab only at its end, where its name begins. A tab wider than
 * the strip rests at its own start. Whole pixels: the strip scrolls by them.
 */
export function restingScroll(index: number, tabs: readonly Span[], scrollLeft: number, width: number): number {
  const tab = tabs[index];
  if (!tab) return scrollLeft;
  const starts = tabs
    .slice(0, index + 1)
    .map((each) => each.left)
    .filter((left) => left + width >= tab.right - 0.5);
  const nearest = starts.reduce<number | null>(
    (best, left) => (best === null || Math.abs(left - scrollLeft) < Math.abs(best - scrollLeft) ? left : best),
    null,
  );
  return Math.round(nearest ?? tab.left);
}

/**
 * The room the strip leaves after its last tab so that it can rest at a tab's start also at its
 * far end: the strip's width less the last tabs that fit it whole (none while every tab fits).
 */
export function endRoom(tabs: readonly Span[], width: number): number {
  const first = tabs[0];
  const last = tabs.at(-1);
  if (!first || !last || last.right - first.left <= width + 0.5) return 0;
  const shown = tabs.find((tab) => last.right - tab.left <= width + 0.5);
  return shown ? Math.ceil(width - (last.right - shown.left)) : 0;
}
