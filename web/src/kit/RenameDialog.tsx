// The rename dialog: a modal with a filled text field (at most 30 characters) and the
// buttons "取消" and "保存". Saving normalises the title to one line; an empty title shows
// the empty message, an unchanged one closes without saving.
import { Dialog } from "@kobalte/core/dialog";
import PencilLine from "lucide-solid/icons/pencil-line";
import X from "lucide-solid/icons/x";
import { createEffect, createSignal, type JSX, on } from "solid-js";
import { Button } from "./Button";
import { createDialogFocus } from "./dialog-focus";
import { normaliseTitle, RENAME_MAX_LENGTH } from "./rename";
import { TextField } from "./TextField";
import { toast } from "./toast";

export interface RenameDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  currentTitle: string;
  dialogTitle?: string;
  emptyMessage?: string;
  onSave: (title: string) => Promise<unknown>;
  /** Handles a failed save in place of the default toast; a text it answers goes under the field. */
  onFailure?: (error: unknown) => string | undefined;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

export function RenameDialog(props: RenameDialogProps): JSX.Element {
  const [value, setValue] = createSignal("");
  const [error, setError] = createSignal<string | undefined>();
  const [saving, setSaving] = createSignal(false);
  let field: HTMLInputElement | undefined;
  // The field takes the focus on every open.
  const focus = createDialogFocus(() => field);

  createEffect(
    on(
      () => props.open,
      (open) => {
        if (open) {
          setValue(props.currentTitle);
          setError(undefined);
        }
      },
    ),
  );

  const save = async () => {
    if (saving()) return;
    const title = normaliseTitle(value());
    if (title === "") {
      setError(props.emptyMessage ?? "标题不能为空");
      return;
    }
    if (title === props.currentTitle.trim()) {
      props.onOpenChange(false);
      return;
    }
    setSaving(true);
    try {
      await props.onSave(title);
      toast.success("已保存");
      props.onOpenChange(false);
    } catch (e) {
      const message = messageOf(e);
      if (props.onFailure) setError(props.onFailure(e));
      else if (message.includes("不能为空")) setError(message);
      else toast.error("重命名失败，请重试");
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog open={props.open} onOpenChange={props.onOpenChange} modal>
      <Dialog.Portal>
        <Dialog.Overlay class="fixed inset-0 z-[60] bg-black/30 backdrop-blur-[2px] animate-fade-in" />
        <div class="fixed inset-0 z-[60] flex items-center justify-center">
          <Dialog.Content
            data-testid="rename-dialog"
            class="w-[400px] rounded-[10px] bg-gray-slate-1 p-[18px] shadow-lg"
            onInteractOutside={(e) => e.preventDefault()}
            onOpenAutoFocus={(event: Event) => {
              focus.onOpenAutoFocus(event);
              // The current title is selected: typing replaces it, an arrow keeps it.
              field?.select();
            }}
            onCloseAutoFocus={focus.onCloseAutoFocus}
          >
            <div class="mb-[12px] flex items-center justify-between">
              <Dialog.Title class="flex items-center gap-[4px] text-[12px] text-gray-slate-11">
                <PencilLine size={14} aria-hidden="true" />
                {props.dialogTitle ?? "重命名会话"}
              </Dialog.Title>
              <Dialog.CloseButton aria-label="关闭" class="text-gray-slate-9 hover:text-gray-slate-12">
                <X size={16} />
              </Dialog.CloseButton>
            </div>
            <form
              onSubmit={(e) => {
                e.preventDefault();
                void save();
              }}
            >
              <TextField
                variant="filled"
                aria-label={props.dialogTitle ?? "重命名会话"}
                value={value()}
                maxLength={RENAME_MAX_LENGTH}
                error={error()}
                ref={(element) => (field = element)}
                data-testid="rename-input"
                onInput={(text) => {
                  setValue(text);
                  setError(undefined);
                }}
                onPaste={(e) => {
                  // A text field drops line breaks; a pasted multi-line title becomes one line.
                  const text = e.clipboardData?.getData("text/plain") ?? "";
                  if (!/[\r\n]/.test(text)) return;
                  e.preventDefault();
                  const input = e.currentTarget;
                  const start = input.selectionStart ?? value().length;
                  const end = input.selectionEnd ?? start;
                  const next = (value().slice(0, start) + normaliseTitle(text) + value().slice(end)).slice(
                    0,
                    RENAME_MAX_LENGTH,
                  );
                  input.value = next;
                  setValue(next);
                  setError(undefined);
                }}
              />
              <div class="mt-[18px] flex justify-end gap-[8px]">
                <Button
                  size="xs"
                  variant="outline"
                  class="w-[68px]"
                  disabled={saving()}
                  onClick={() => props.onOpenChange(false)}
                >
                  取消
                </Button>
                <Button size="xs" type="submit" class="w-[68px]" disabled={saving()}>
                  保存
                </Button>
              </div>
            </form>
          </Dialog.Content>
        </div>
      </Dialog.Portal>
    </Dialog>
  );
}
