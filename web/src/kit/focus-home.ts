// The control the focus goes home to when nothing the person used can take it back: the prompt
// box of the shown view. A view marks its home with `data-focus-home`; a hidden or inert one is
// passed over.
import { canHoldFocus } from "./focus-keeper";

/** Puts the focus on the shown view's home; answers whether one took it. */
export function focusHome(doc: Document = document): boolean {
  const home = Array.from(doc.querySelectorAll("[data-focus-home]")).find(canHoldFocus);
  if (!(home instanceof HTMLElement)) return false;
  home.focus({ preventScroll: true });
  return doc.activeElement === home;
}
