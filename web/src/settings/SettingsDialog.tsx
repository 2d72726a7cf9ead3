// The modal of the account dialogs: a title row with a close button; a click outside does
// not close it.
import { Dialog } from "@kobalte/core/dialog";
import X from "lucide-solid/icons/x";
import type { JSX } from "solid-js";
import { createDialogFocus } from "../kit/dialog-focus";

export const SERVER_FAULT = "服务端异常，请稍候重试";
export const NEED_SIGN_IN = "请先登录";

export function DialogShell(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: JSX.Element;
  titleClass?: string;
  children: JSX.Element;
}): JSX.Element {
  return (
    <Dialog open={props.open} onOpenChange={props.onOpenChange} modal>
      <Dialog.Portal>
        <Dialog.Overlay class="fixed inset-0 z-[60] bg-black/30" />
        <div class="fixed inset-0 z-[60] flex items-center justify-center">
          <Dialog.Content
            {...createDialogFocus()}
            class="w-[400px] rounded-[10px] bg-gray-slate-1 p-[18px] shadow-lg"
            onInteractOutside={(e) => e.preventDefault()}
          >
            <div class="mb-[12px] flex items-center justify-between">
              <Dialog.Title class={`flex items-center gap-[4px] text-[14px] ${props.titleClass ?? ""}`}>
                {props.title}
              </Dialog.Title>
              <Dialog.CloseButton aria-label="关闭" class="text-gray-slate-9 hover:text-gray-slate-12">
                <X size={16} />
              </Dialog.CloseButton>
            </div>
            {props.children}
          </Dialog.Content>
        </div>
      </Dialog.Portal>
    </Dialog>
  );
}
