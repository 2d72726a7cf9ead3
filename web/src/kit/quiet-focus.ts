// Focus the page moves by itself (a composer ready to type into) must not close what the user
// has open: a menu or a popover closes when it loses the focus, and a dialog holds it on purpose.

const OPEN_SURFACES = "[role=menu], [role=dialog], [role=alertdialog]";

/** Whether a menu or a dialog is open (the keys belong to it). */
export function somethingIsOpen(): boolean {
  return document.querySelector(OPEN_SURFACES) !== null;
}

/** Focuses `element` unless a menu or a dialog is open; answers whether it did. */
export function focusUnlessSomethingIsOpen(element: HTMLElement | undefined): boolean {
  if (!element || somethingIsOpen()) return false;
  element.focus();
  return true;
}
