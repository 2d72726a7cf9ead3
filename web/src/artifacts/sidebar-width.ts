// The right sidebar's width: bounds and the stored value.
export const SIDEBAR_DEFAULT_WIDTH = 250;
export const SIDEBAR_MIN_WIDTH = 250;
export const SIDEBAR_MAX_WIDTH = 640;
/** Below this window width the sidebar collapses. */
export const SIDEBAR_COLLAPSE_WINDOW_PX = 950;
/** The room a shown sidebar leaves the conversation beside it, whatever its stored width. */
export const CONVERSATION_MIN_WIDTH_PX = 360;
export const SIDEBAR_WIDTH_KEY = "velquor.rightSidebarWidth";

export const clampSidebarWidth = (width: number) => Math.min(SIDEBAR_MAX_WIDTH, Math.max(SIDEBAR_MIN_WIDTH, width));

/** The width the sidebar is drawn at: its own, narrowed so that the conversation keeps its room
 *  (never below the minimum; the caller makes room for that). */
export const shownSidebarWidth = (width: number, room: number) =>
  Math.max(SIDEBAR_MIN_WIDTH, Math.min(width, room - CONVERSATION_MIN_WIDTH_PX));

export function readSidebarWidth(storage: Pick<Storage, "getItem"> = localStorage): number {
  try {
    const raw = storage.getItem(SIDEBAR_WIDTH_KEY);
    const value = raw === null || raw.trim() === "" ? Number.NaN : Number(raw);
    return Number.isFinite(value) && value > 0 ? clampSidebarWidth(value) : SIDEBAR_DEFAULT_WIDTH;
  } catch {
    return SIDEBAR_DEFAULT_WIDTH;
  }
}

export function storeSidebarWidth(width: number, storage: Pick<Storage, "setItem"> = localStorage): void {
  try {
    storage.setItem(SIDEBAR_WIDTH_KEY, String(width));
  } catch {
    // The width is a convenience; a full or refused storage keeps the default next time.
  }
}
