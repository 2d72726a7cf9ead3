// The modal frame of the paid-feature dialogs. A click outside and the Escape key never close
// it by themselves: they go to `onDismissRequest` when given (the credit notice acknowledges),
// and are ignored otherwise. Focus moving out of it is ignored always.
import { Dialog } from "@kobalte/core/dialog";
import X from "lucide-solid/icons/x";
import { type JSX, Show } from "solid-js";
import { createDialogFocus } from "../kit/dialog-focus";

export interface ModalFrameProps {
  open: boolean;
  /** The accessible name of the dialog. */
  label: string;
  /** The close button's label; no close button without it. */
  closeLabel?: string;
  onClose?: () => void;
  /** The close button is shown but cannot be pressed (the dialog is busy). */
  closeDisabled?: boolean;
  onDismissRequest?: () => void;
  /** The dialog takes the focus itself rather than its first control. */
  focusSelf?: boolean;
  class?: string;
  style?: JSX.CSSProperties;
  children: JSX.Element;
}

export function ModalFrame(props: ModalFrameProps): JSX.Element {
  let content: HTMLDivElement | undefined;
  const focus = createDialogFocus(() => (props.focusSelf ? content : undefined));
  return (
    <Dialog open={props.open} modal>
      <Dialog.Portal>
        <Dialog.Overlay class="fixed inset-0 z-[70] bg-black/30" />
        <div class="fixed inset-0 z-[70] flex items-center justify-center">
          <Dialog.Content
            ref={content}
            aria-label={props.label}
            tabIndex={-1}
            class={`relative flex flex-col overflow-hidden rounded-[12px] bg-gray-slate-1 shadow-lg outline-none ${props.class ?? ""}`}
            style={props.style}
            onPointerDownOutside={(e) => {
              e.preventDefault();
              props.onDismissRequest?.();
            }}
            // Focus leaving is no request to close: it also happens when the view that holds the
            // dialog goes away (the signed-in view replaced at start-up) or another window takes it.
            onFocusOutside={(e) => e.preventDefault()}
            onEscapeKeyDown={(e) => {
              e.preventDefault();
              props.onDismissRequest?.();
            }}
            onOpenAutoFocus={focus.onOpenAutoFocus}
            onCloseAutoFocus={focus.onCloseAutoFocus}
          >
            <Show when={props.closeLabel}>
              <button
                type="button"
                aria-label={props.closeLabel}
                disabled={props.closeDisabled}
                class="absolute right-[12px] top-[12px] z-10 rounded-[6px] p-[4px] text-gray-slate-10 enabled:hover:bg-gray-slate-3 disabled:cursor-default disabled:opacity-40"
                onClick={() => props.onClose?.()}
              >
                <X size={16} aria-hidden="true" />
              </button>
            </Show>
            {props.children}
          </Dialog.Content>
        </div>
      </Dialog.Portal>
    </Dialog>
  );
}
