// Which settings section the navigation marks as current for a scroll position.
export const SCROLL_SPY_OFFSET_PX = 60;
export const PROGRAMMATIC_SCROLL_SETTLE_MS = 100;

export interface ScrollView {
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}

/**
 * `sections` in page order with each one's top within the scrolled content. At the end of the
 * content the last section is current (it may be too short to reach the top); else the last
 * one whose top lies at or above the scroll position plus the offset; the first when none does.
 */
export function activeSectionAt<Id extends string>(sections: Array<{ id: Id; top: number }>, view: ScrollView): Id {
  const first = sections[0];
  const last = sections[sections.length - 1];
  if (!first || !last) throw new Error("no sections");
  if (view.scrollHeight - view.scrollTop - view.clientHeight < 1) return last.id;
  const line = view.scrollTop + SCROLL_SPY_OFFSET_PX;
  let active = first.id;
  for (const section of sections) if (section.top <= line) active = section.id;
  return active;
}
