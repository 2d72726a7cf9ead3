// A task's row in the sidebar: its title, its status mark and its menu (rename, delete).
import Loader from "lucide-solid/icons/loader";
import MoreHorizontal from "lucide-solid/icons/ellipsis";
import { createSignal, createUniqueId, type JSX, onCleanup, onMount, Show } from "solid-js";
import { trackExposure } from "../analytics/exposure";
import { Menu, MenuItem } from "../kit/Menu";
import { visibleLineText } from "../kit/visible-text";
import type { TaskDisplayStatus, TaskRow } from "./task-display-status";

/** "待确认": observed for its exposure each time a shown row turns to it. */
function PendingBadge(props: { taskId: string }): JSX.Element {
  let badge: HTMLSpanElement | undefined;
  onMount(() => {
    if (badge) onCleanup(trackExposure(badge, "pending_badge_exposed", () => ({ task_id: props.taskId })));
  });
  return (
    <span ref={badge} class="flex items-center gap-[4px] rounded-full bg-amber-100 px-[6px] text-[11px] text-amber-700">
      <span class="h-[6px] w-[6px] animate-pulse rounded-full bg-amber-500" />
      待确认
    </span>
  );
}

function StatusMark(props: { status: TaskDisplayStatus; taskId: string }): JSX.Element {
  return (
    <Show when={props.status !== "idle"}>
      <Show when={props.status === "running" || props.status === "deleting"}>
        <Loader
          size={14}
          aria-label={props.status === "deleting" ? "正在删除" : "运行中"}
          class="animate-spin [animation-duration:1.5s]"
          style={{ "animation-delay": `-${Date.now() % 1500}ms` }}
        />
      </Show>
      <Show when={props.status === "completed-unread"}>
        {/* A concentric dot: a ring around a filled centre. */}
        <span
          aria-label="任务已完成"
          role="img"
          class="inline-flex h-[10px] w-[10px] shrink-0 items-center justify-center rounded-full border-[1.5px] border-green-600"
        >
          <span class="h-[4px] w-[4px] rounded-full bg-green-600" />
        </span>
      </Show>
      <Show when={props.status === "permission"}>
        <PendingBadge taskId={props.taskId} />
      </Show>
    </Show>
  );
}

export function TaskRowView(props: {
  rowRef?: (element: HTMLElement) => void;
  task: TaskRow;
  selected: boolean;
  status: TaskDisplayStatus;
  keyboard: boolean;
  onSelect: () => void;
  onRename: () => void;
  onDelete: () => void;
}): JSX.Element {
  const [hover, setHover] = createSignal(false);
  const [focused, setFocused] = createSignal(false);
  const [menuOpen, setMenuOpen] = createSignal(false);
  const deleting = () => props.status === "deleting";
  const showMore = () => !deleting() && (hover() || menuOpen() || (focused() && props.keyboard));
  const titleId = createUniqueId();
  return (
    <li
      ref={(element) => props.rowRef?.(element)}
      class={`group/task flex items-center gap-[4px] rounded-[8px] pl-[24px] pr-[4px] ${props.selected ? "bg-gray-slate-4" : "hover:bg-gray-slate-3"} ${deleting() ? "opacity-50" : ""}`}
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => setHover(false)}
      onFocusIn={() => setFocused(true)}
      onFocusOut={() => setFocused(false)}
    >
      <button
        id={titleId}
        type="button"
        aria-disabled={deleting() ? true : undefined}
        aria-current={props.selected ? "page" : undefined}
        class="min-w-0 flex-1 truncate py-[6px] text-left text-[13px]"
        onClick={() => !deleting() && props.onSelect()}
      >
        {visibleLineText(props.task.title)}
      </button>
      <Show when={!showMore()}>
        <StatusMark status={props.status} taskId={props.task.id} />
      </Show>
      <Show when={!deleting()}>
        <div class={showMore() ? "" : "sr-only focus-within:not-sr-only"}>
          <Menu
            label="更多操作"
            of={titleId}
            trigger={<MoreHorizontal size={14} aria-hidden="true" />}
            onOpenChange={setMenuOpen}
          >
            {(close) => (
              <>
                <MenuItem
                  onSelect={() => {
                    close();
                    props.onRename();
                  }}
                >
                  重命名
                </MenuItem>
                <MenuItem
                  onSelect={() => {
                    close();
                    props.onDelete();
                  }}
                >
                  删除
                </MenuItem>
              </>
            )}
          </Menu>
        </div>
      </Show>
    </li>
  );
}
