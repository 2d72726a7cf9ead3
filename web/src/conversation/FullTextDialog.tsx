// The whole of a long reply or reasoning part as plain text. The text is laid out one piece at a
// time: a piece more whenever the reader comes near the end of what is shown, never megabytes at
// once. Below the shown beginning of such a part, a note of what is left out opens it.
import { Dialog } from "@kobalte/core/dialog";
import X from "lucide-solid/icons/x";
import { createEffect, createSignal, For, type JSX, on } from "solid-js";
import { createDialogFocus } from "../kit/dialog-focus";
import { FULL_TEXT_PIECE_CHARS, pieceEnd } from "./large-text";

/** The note under a long text's shown beginning: how much is left out, and the way to the whole text. */
export function LargeTextNote(props: { left: number; text: string }): JSX.Element {
  const [open, setOpen] = createSignal(false);
  return (
    <>
      <div
        data-testid="large-text-cut"
        class="flex items-center gap-[8px] rounded-[8px] bg-gray-slate-3 px-[12px] py-[8px] text-[12px] text-gray-slate-10"
      >
        <span>内容过长，已省略 {props.left.toLocaleString("zh-CN")} 个字符</span>
        <button
          type="button"
          class="text-gray-slate-12 underline underline-offset-2 hover:text-gray-slate-11"
          onClick={() => setOpen(true)}
        >
          查看全文
        </button>
      </div>
      <FullTextDialog open={open()} onOpenChange={setOpen} text={props.text} />
    </>
  );
}

/** A new piece is added while less than this many screens of text lie below the view. */
const SCREENS_AHEAD = 2;

export function FullTextDialog(props: { open: boolean; onOpenChange: (open: boolean) => void; text: string }) {
  let scroller: HTMLDivElement | undefined;
  // The ends of the pieces shown, in order.
  const [ends, setEnds] = createSignal<number[]>([]);
  const focus = createDialogFocus();

  const shownEnd = () => ends()[ends().length - 1] ?? 0;
  const addPiece = () => {
    const from = shownEnd();
    if (from >= props.text.length) return;
    setEnds([...ends(), pieceEnd(props.text, from, FULL_TEXT_PIECE_CHARS)]);
  };
  const fill = () => {
    const box = scroller;
    if (!box || shownEnd() >= props.text.length) return;
    if (box.scrollHeight - box.scrollTop - box.clientHeight < box.clientHeight * SCREENS_AHEAD) addPiece();
  };
  createEffect(
    on(
      () => props.open,
      (open) => {
        setEnds([]);
        if (open) addPiece();
      },
    ),
  );
  // After each piece is laid out, the next one follows while the view is not yet filled ahead.
  createEffect(
    on(ends, () => {
      if (props.open) requestAnimationFrame(fill);
    }),
  );

  const pieces = (): Array<{ from: number; to: number }> =>
    ends().map((to, index) => ({ from: index === 0 ? 0 : (ends()[index - 1] as number), to }));

  return (
    <Dialog open={props.open} onOpenChange={props.onOpenChange} modal>
      <Dialog.Portal>
        <Dialog.Overlay class="fixed inset-0 z-[60] bg-black/30 backdrop-blur-[2px] animate-fade-in" />
        <div class="fixed inset-0 z-[60] flex items-center justify-center">
          <Dialog.Content
            data-testid="full-text-dialog"
            class="flex max-h-[80vh] w-[min(760px,90vw)] flex-col rounded-[10px] bg-gray-slate-1 p-[18px] shadow-lg"
            onOpenAutoFocus={focus.onOpenAutoFocus}
            onCloseAutoFocus={focus.onCloseAutoFocus}
          >
            <div class="mb-[12px] flex items-center justify-between">
              <Dialog.Title class="text-[12px] text-gray-slate-11">
                全文（{props.text.length.toLocaleString("zh-CN")} 个字符）
              </Dialog.Title>
              <Dialog.CloseButton aria-label="关闭" class="text-gray-slate-9 hover:text-gray-slate-12">
                <X size={16} />
              </Dialog.CloseButton>
            </div>
            <div
              ref={scroller}
              data-testid="full-text"
              class="min-h-0 flex-1 overflow-y-auto whitespace-pre-wrap break-all font-mono text-[12px] leading-[18px] text-gray-slate-12"
              onScroll={fill}
            >
              <For each={pieces()}>{(piece) => <div>{props.text.slice(piece.from, piece.to)}</div>}</For>
            </div>
          </Dialog.Content>
        </div>
      </Dialog.Portal>
    </Dialog>
  ) as JSX.Element;
}
