// The confirmations before a task or a whole workspace is deleted.
import { Dialog } from "@kobalte/core/dialog";
import TriangleAlert from "lucide-solid/icons/triangle-exclamation-point";
import X from "lucide-solid/icons/x";
import { createSignal, type JSX } from "solid-js";
import { Button } from "../kit/Button";
import { createDialogFocus } from "../kit/dialog-focus";
import type { WorkspaceTaskGroup } from "./paths";
import type { TaskRow } from "./task-display-status";

export function TaskDeleteDialog(props: { open: boolean; onClose: () => void; onConfirm: () => void }): JSX.Element {
  return (
    <Dialog open={props.open} onOpenChange={(open) => !open && props.onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay class="fixed inset-0 z-50 bg-black/40" />
        <Dialog.Content
          {...createDialogFocus()}
          class="fixed left-1/2 top-1/2 z-50 w-[400px] -translate-x-1/2 -translate-y-1/2 rounded-[12px] bg-white p-[20px] shadow-xl"
        >
          <div class="flex items-center justify-between">
            <Dialog.Title class="flex items-center gap-[6px] text-[16px] font-semibold">
              <TriangleAlert size={16} aria-hidden="true" class="text-amber-500" />
              删除任务
            </Dialog.Title>
            <Dialog.CloseButton aria-label="关闭" class="rounded-[6px] p-[4px] hover:bg-gray-slate-3">
              <X size={14} aria-hidden="true" />
            </Dialog.CloseButton>
          </div>
          <Dialog.Description class="mt-[12px] text-[14px]">确定要删除这个任务吗？</Dialog.Description>
          <p class="mt-[4px] text-[13px] text-gray-slate-9">该任务自己的目录和目录里的文件会一并删除，此操作无法撤销</p>
          <div class="mt-[20px] flex justify-end gap-[8px]">
            <Button variant="outline" size="sm" onClick={props.onClose}>
              取消
            </Button>
            <Button variant="danger" size="sm" onClick={props.onConfirm}>
              删除
            </Button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog>
  );
}

export function WorkspaceDeleteDialog(props: {
  group: WorkspaceTaskGroup<TaskRow> | null;
  onClose: () => void;
  onConfirm: (group: WorkspaceTaskGroup<TaskRow>) => void;
}): JSX.Element {
  const [starting, setStarting] = createSignal(false);
  return (
    <Dialog open={props.group !== null} onOpenChange={(open) => !open && !starting() && props.onClose()} modal>
      <Dialog.Portal>
        <Dialog.Overlay class="fixed inset-0 z-50 bg-black/40" />
        <Dialog.Content
          {...createDialogFocus()}
          class="fixed left-1/2 top-1/2 z-50 w-[420px] -translate-x-1/2 -translate-y-1/2 rounded-[12px] bg-white p-[20px] shadow-xl"
          onPointerDownOutside={(event) => event.preventDefault()}
          onInteractOutside={(event) => event.preventDefault()}
        >
          <p class="text-[13px] font-semibold text-red-600">删除工作区</p>
          <Dialog.Title class="mt-[8px] flex text-[16px] font-semibold">
            删除
            <span class="mx-[2px] max-w-[260px] truncate" title={props.group?.name}>
              {props.group?.name}
            </span>
            ？
          </Dialog.Title>
          <Dialog.Description class="mt-[12px] text-[13px] text-gray-slate-11">
            这将删除该工作区下的所有任务，以及每个任务自己的目录和目录里的文件。 工作区目录本身会保留。此操作无法撤销。
          </Dialog.Description>
          <div class="mt-[20px] flex justify-end gap-[8px]">
            <Button variant="outline" size="sm" disabled={starting()} onClick={props.onClose}>
              取消
            </Button>
            <Button
              variant="danger"
              size="sm"
              disabled={starting()}
              onClick={() => {
                const group = props.group;
                if (!group) return;
                setStarting(true);
                try {
                  props.onConfirm(group);
                } finally {
                  setStarting(false);
                }
              }}
            >
              确认
            </Button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog>
  );
}
