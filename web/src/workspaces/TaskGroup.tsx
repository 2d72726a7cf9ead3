// A workspace's group of tasks: its header with the folder mark, the new-task button and the
// group's menu (pin, open the folder, rename, delete), then its rows while it is expanded.
import ChevronDown from "lucide-solid/icons/chevron-down";
import ChevronRight from "lucide-solid/icons/chevron-right";
import FolderClosed from "lucide-solid/icons/folder-closed";
import FolderOpen from "lucide-solid/icons/folder-open";
import MoreHorizontal from "lucide-solid/icons/ellipsis";
import Pin from "lucide-solid/icons/pin";
import SquarePen from "lucide-solid/icons/square-pen";
import type { JSX } from "solid-js";
import { Show } from "solid-js";
import { track } from "../analytics/analytics";
import { useSession } from "../engine/session-context";
import { Menu, MenuItem } from "../kit/Menu";
import { toast } from "../kit/toast";
import { invoke } from "../shell/bridge";
import {
  MISSING_TEXT,
  PERMISSION_TEXT,
  type WorkspaceDirectoryStatusCache,
  workspaceStatusMessage,
} from "./folder-status";
import { DEFAULT_GROUP_ID, type WorkspaceTaskGroup } from "./paths";
import { type TaskRow, taskDisplayStatus } from "./task-display-status";
import { useWorkspaceTaskGroup } from "./task-group-store";
import { TaskRowView } from "./TaskRow";
import { TaskRowsWindow } from "./TaskRowsWindow";

interface GroupSectionProps {
  group: WorkspaceTaskGroup<TaskRow>;
  folders: WorkspaceDirectoryStatusCache;
  deleting: ReadonlySet<string>;
  unread: ReadonlySet<string>;
  keyboard: boolean;
  /** The element that scrolls the groups. */
  scroller: () => HTMLElement | undefined;
  onCreateTask: () => void;
  onRenameGroup: () => void;
  onDeleteGroup: () => void;
  onSelectTask: (task: TaskRow) => void;
  onRenameTask: (task: TaskRow) => void;
  onDeleteTask: (task: TaskRow) => void;
}

export function GroupSection(props: GroupSectionProps): JSX.Element {
  const groups = useWorkspaceTaskGroup();
  const session = useSession();
  const isDefault = () => props.group.id === DEFAULT_GROUP_ID;
  const collapsed = () => groups.isCollapsed(props.group.id);
  const pinned = () => props.group.pinnedAt !== null;
  const status = () => (props.group.path ? props.folders.status(props.group.path) : "available");
  const reason = () => workspaceStatusMessage(status());
  const toggle = () => {
    const expand = collapsed();
    track("workspace_group_toggled", {
      action: expand ? "expand" : "collapse",
      task_count: props.group.tasks.length,
      is_default_group: isDefault(),
    });
    groups.setGroupCollapsed(props.group.id, !expand);
  };
  const refreshNow = () => {
    if (props.group.path) void props.folders.refresh(props.group.path, true);
  };
  const openFolder = async () => {
    track("workspace_folder_opened", {});
    try {
      await invoke("open_workspace_directory", { sessionId: isDefault() ? null : (props.group.tasks[0]?.id ?? null) });
    } catch (error) {
      console.error("Failed to open workspace folder:", error);
      const now = props.group.path ? await props.folders.refresh(props.group.path, true) : "available";
      toast.error(
        now === "permissionDenied" ? PERMISSION_TEXT : now === "missing" ? MISSING_TEXT : "无法打开工作区文件夹",
      );
    }
  };
  // Four variants: a closed or open folder, with a pin at its corner while the group is pinned.
  const FolderIcon = () => (
    <span
      class="relative inline-flex shrink-0"
      data-folder-icon={`${pinned() ? "pinned" : "unpinned"}-${collapsed() ? "collapsed" : "expanded"}`}
    >
      <Show when={collapsed()} fallback={<FolderOpen size={14} aria-hidden="true" />}>
        <FolderClosed size={14} aria-hidden="true" />
      </Show>
      <Show when={pinned()}>
        <span class="absolute -right-[3px] -top-[3px] flex rounded-full bg-gray-slate-2 text-[var(--brand-default)]">
          <Pin size={8} aria-hidden="true" />
        </span>
      </Show>
    </span>
  );

  return (
    <section aria-label={props.group.name} class="mt-[4px]" onPointerEnter={refreshNow} onFocusIn={refreshNow}>
      <div class="group/row flex items-center gap-[2px] rounded-[8px] px-[4px] hover:bg-gray-slate-3">
        <button
          type="button"
          aria-label={collapsed() ? `展开工作区 ${props.group.name}` : `收起工作区 ${props.group.name}`}
          aria-expanded={!collapsed()}
          class="flex min-w-0 flex-1 items-center gap-[6px] py-[4px] text-left text-[13px] font-medium"
          onClick={toggle}
        >
          <FolderIcon />
          <span class="truncate">{props.group.name}</span>
        </button>
        <button type="button" aria-hidden="true" tabIndex={-1} class="p-[2px] text-gray-slate-9" onClick={toggle}>
          {collapsed() ? <ChevronRight size={12} /> : <ChevronDown size={12} />}
        </button>
        <button
          type="button"
          title={reason() ?? "新建任务"}
          aria-label={
            reason() ? `在工作区 ${props.group.name} 新建任务，${reason()}` : `在工作区 ${props.group.name} 新建任务`
          }
          aria-disabled={reason() ? true : undefined}
          class={`rounded-[6px] p-[2px] text-gray-slate-11 ${reason() ? "opacity-40" : "hover:bg-gray-slate-4"}`}
          onClick={() => !reason() && props.onCreateTask()}
        >
          <SquarePen size={14} aria-hidden="true" />
        </button>
        <Menu
          label={`工作区 ${props.group.name} 更多操作`}
          title="更多操作"
          trigger={<MoreHorizontal size={14} aria-hidden="true" />}
          onOpen={() => track("workspace_more_menu_clicked", { is_default_group: isDefault() })}
        >
          {(close) => (
            <>
              <MenuItem
                pressed={pinned()}
                onSelect={() => {
                  track("workspace_pin_toggled", { action: pinned() ? "unpin" : "pin" });
                  groups.toggleGroupPinned(props.group.id);
                  close();
                }}
              >
                {pinned() ? "取消置顶" : "置顶"}
              </MenuItem>
              <MenuItem
                disabledReason={reason()}
                onSelect={() => {
                  close();
                  void openFolder();
                }}
              >
                在文件夹中打开
              </MenuItem>
              <Show when={!isDefault()}>
                <MenuItem
                  onSelect={() => {
                    close();
                    props.onRenameGroup();
                  }}
                >
                  重命名
                </MenuItem>
                <MenuItem
                  onSelect={() => {
                    close();
                    props.onDeleteGroup();
                  }}
                >
                  删除
                </MenuItem>
              </Show>
            </>
          )}
        </Menu>
      </div>
      <Show when={status() !== "checking" && reason()}>
        <p class="px-[28px] text-[12px] text-red-600">{reason()}</p>
      </Show>
      <Show when={!collapsed()}>
        <TaskRowsWindow scroller={props.scroller} tasks={props.group.tasks} label={`${props.group.name} 的任务`}>
          {(task, ref) => (
            <TaskRowView
              rowRef={ref}
              task={task()}
              selected={session.selectedSessionId() === task().id}
              status={taskDisplayStatus(task(), props.deleting.has(task().id), props.unread.has(task().id))}
              keyboard={props.keyboard}
              onSelect={() => props.onSelectTask(task())}
              onRename={() => props.onRenameTask(task())}
              onDelete={() => props.onDeleteTask(task())}
            />
          )}
        </TaskRowsWindow>
      </Show>
    </section>
  );
}
