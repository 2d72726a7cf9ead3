// Where the focus goes when a dialog opens and closes. The page opens its dialogs from state,
// without a trigger element the dialog knows, so the dialog itself remembers what had the focus
// when it opened and gives the focus back there when it closes (Escape, its close button or a
// choice), provided that element is still on the page; a dialog that opened by itself (a notice
// at start) gives it to the shown view's home, the prompt box.
import { focusHome } from "./focus-home";

export interface DialogFocus {
  onOpenAutoFocus: (event: Event) => void;
  onCloseAutoFocus: (event: Event) => void;
}

const FIELDS = "input:not([type=hidden]):not(:disabled), textarea:not(:disabled), select:not(:disabled)";
const CONTROLS = `${FIELDS}, button:not(:disabled), a[href], [tabindex]:not([tabindex="-1"])`;

/** Focus handlers for a dialog's content; `initial` names the element to focus on every open.
 * When it answers nothing the dialog opens on its first field, or, without one, on its first
 * focusable element. */
export function createDialogFocus(initial?: () => HTMLElement | undefined): DialogFocus {
  let opener: HTMLElement | null = null;
  return {
    onOpenAutoFocus: (event) => {
      // Called before the dialog moves the focus: the active element is what opened it.
      const active = document.activeElement;
      opener = active instanceof HTMLElement && active !== document.body ? active : null;
      const content = event.currentTarget;
      const target =
        initial?.() ??
        (content instanceof Element
          ? (content.querySelector<HTMLElement>(FIELDS) ?? content.querySelector<HTMLElement>(CONTROLS))
          : null) ??
        undefined;
      if (!target) return;
      event.preventDefault();
      target.focus();
      // A menu that opened the dialog puts the focus back on its trigger a moment after it has
      // gone; the element takes it again then.
      const dialog = content;
      setTimeout(() => {
        const active = document.activeElement;
        if (target.isConnected && !(dialog instanceof Node && active && dialog.contains(active))) target.focus();
      }, 0);
    },
    onCloseAutoFocus: (event) => {
      const target = opener;
      opener = null;
      if (target?.isConnected && !target.closest("[hidden], [inert]")) {
        event.preventDefault();
        target.focus({ preventScroll: true });
        return;
      }
      if (focusHome()) event.preventDefault();
    },
  };
}
