// The left sidebar: new task, the task list grouped by workspace with its menus, status
// marks, rename and deletion, and the user menu. It owns the deletion runner, so deletions
// of tasks and workspaces go on in the background while the conversation view is shown.
import { UserAvatar } from "../kit/UserAvatar";
import { Dialog } from "@kobalte/core/dialog";
import {
  ChevronDown,
  ChevronRight,
  ChevronsDownUp,
  FolderClosed,
  FolderOpen,
  Loader,
  MoreHorizontal,
  PanelLeft,
  Pin,
  SquarePen,
  TriangleAlert,
  Users,
  X,
} from "lucide-solid";
import { Key } from "@solid-primitives/keyed";
import {
  createEffect,
  createMemo,
  createSignal,
  createUniqueId,
  For,
  type JSX,
  on,
  onCleanup,
  onMount,
  Show,
} from "solid-js";
import { authStore, refreshUserInfo } from "../account/auth-store";
import { track } from "../analytics/analytics";
import { trackExposure } from "../analytics/exposure";
import { type SidebarSession, useSession } from "../engine/session-context";
import { useOptionalPaidFeature } from "../billing/paid-feature-context";
import { RegistrationBonusBanner } from "../billing/RegistrationBonusBanner";
import { useExpertStore } from "../experts/expert-store";
import { Button } from "../kit/Button";
import { RenameDialog } from "../kit/RenameDialog";
import { toast } from "../kit/toast";
import { visibleLineText } from "../kit/visible-text";
import { DISK_FULL_TEXT, isDiskFull } from "../errors/error-text";
import { errorText, invoke } from "../shell/bridge";
import { createWorkspaceDeletionRunner } from "./deletion-runner";
import {
  createWorkspaceDirectoryStatusCache,
  MISSING_TEXT,
  PERMISSION_TEXT,
  type WorkspaceDirectoryStatusCache,
  workspaceStatusMessage,
} from "./folder-status";
import { Menu, MenuItem, MenuText } from "../kit/Menu";
import { DEFAULT_GROUP_ID, groupTasksByWorkspace, type WorkspaceTaskGroup } from "./paths";
import { useWorkspaceTaskGroup } from "./task-group-store";
import { TaskRowsWindow } from "./TaskRowsWindow";
import { useWorkspace } from "./workspace-context";
import { createDialogFocus } from "../kit/dialog-focus";
import { keyboardInput, trackInputModality } from "../kit/input-modality";

export type TaskDisplayStatus = "deleting" | "permission" | "running" | "completed-unread" | "idle";

export function taskDisplayStatus(
  task: SidebarSession,
  deleting: boolean,
  completedUnread: boolean,
): TaskDisplayStatus {
  if (deleting) return "deleting";
  if (task.hasPendingPermission) return "permission";
  if (task.status === "running" || (task.status as string) === "retry") return "running";
  if (completedUnread) return "completed-unread";
  return "idle";
}

type TaskRow = SidebarSession & { createdAt: number };

export interface TaskSidebarProps {
  collapsed: boolean;
  onCollapsedChange: (collapsed: boolean) => void;
  onCreateSession?: () => void;
  onOpenPricing?: (source?: string) => void;
  onOpenSettingsPanel?: (section: string) => void;
}

export function TaskSidebar(props: TaskSidebarProps): JSX.Element {
  const session = useSession();
  const shared = useWorkspace();
  const groups = useWorkspaceTaskGroup();
  const folders = createWorkspaceDirectoryStatusCache();
  trackInputModality();

  const runner = createWorkspaceDeletionRunner({
    store: shared.deletions,
    removeGroupPreferences: (groupId) => groups.removeGroupPreferences(groupId),
    client: session.client,
    sessionIds: shared.allSessionIds,
    sessionsLoaded: shared.sessionsLoaded,
    selectedSessionId: session.selectedSessionId,
    showHome: () => session.createSessionAndOpen(),
    cancelExpertRun: shared.cancelExpertRun,
    forgetUnrecorded: (id) => session.forgetUnrecordedSession(id),
    afterSessionDeleted: (id) => {
      shared.forgetSessionPreviews?.(id);
      return [Promise.resolve(shared.titles.removeSession(id)), Promise.resolve(session.removeAssistantReactions(id))];
    },
  });

  // The registration bonus comes from the plan catalogue, loaded once the sidebar is open.
  const paid = useOptionalPaidFeature();
  createEffect(() => {
    if (!props.collapsed && paid && paid.catalogStatus() === "idle") void paid.loadCatalog().catch(() => {});
  });
  const bonusCredits = () => paid?.catalog()?.plans.find((plan) => plan.id === "experience")?.grantedCredits;

  const [unread, setUnread] = createSignal<ReadonlySet<string>>(new Set());
  const [renaming, setRenaming] = createSignal<{ id: string; title: string } | null>(null);
  const [confirmTask, setConfirmTask] = createSignal<string | null>(null);
  const [scroller, setScroller] = createSignal<HTMLElement>();
  const [confirmGroup, setConfirmGroup] = createSignal<WorkspaceTaskGroup<TaskRow> | null>(null);
  const [renamingGroup, setRenamingGroup] = createSignal<WorkspaceTaskGroup<TaskRow> | null>(null);
  let creationSource: "first_send" | "new_task" = "first_send";

  // Status changes and the completed-unread marks.
  let previous = new Map<string, string>();
  createEffect(() => {
    const tasks = session.sessions();
    const selected = session.selectedSessionId();
    const next = new Map<string, string>();
    for (const task of tasks) {
      // The session's own status: a pending request is no status of its own.
      const status = task.status;
      const old = previous.get(task.id);
      if (old !== undefined && old !== status)
        track("task_status_changed", { task_id: task.id, old_status: old, new_status: status });
      next.set(task.id, status);
    }
    previous = next;
    const ids = new Set(tasks.map((t) => t.id));
    const busy = new Set(tasks.filter((t) => t.status === "running" || t.hasPendingPermission).map((t) => t.id));
    const current = unread();
    if ([...current].some((id) => id === selected || busy.has(id) || !ids.has(id))) {
      setUnread(new Set([...current].filter((id) => id !== selected && !busy.has(id) && ids.has(id))));
    }
  });
  onCleanup(
    session.onRoundCompleted((id) => {
      if (id !== session.selectedSessionId()) setUnread((set) => new Set([...set, id]));
    }),
  );

  // Notices of tasks the composer created.
  createEffect(() => {
    const events = shared.workspace.pendingCreatedSessionEvents();
    if (events.length === 0) return;
    for (const event of events) {
      track("task_created", {
        task_id: event.sessionId,
        has_workspace: event.workspacePath !== null,
        source: creationSource,
      });
      if (event.workspacePath) track("workspace_locked", { task_id: event.sessionId, lock_source: "task_created" });
    }
    groups.expandGroupsForWorkspacePaths(events.map((event) => event.workspacePath));
    shared.workspace.consumeCreatedSessionEvents(events.map((event) => event.id));
    creationSource = "first_send";
  });

  const visible = createMemo(() => session.sessions().filter((task) => !shared.deletions.isHidden(task.id)));
  const grouped = createMemo(() => groupTasksByWorkspace(visible() as TaskRow[], groups.state.sortMode, groups.state));
  createEffect(on(visible, (tasks) => groups.ensureGroupCreatedAt(tasks)));
  createEffect(
    on(grouped, (list) => {
      for (const group of list) if (group.path) void folders.refresh(group.path);
    }),
  );

  const experts = useExpertStore();
  const createTask = (source: string, workspacePath?: string | null) => {
    track(
      "task_create_clicked",
      source === "workspace_group" ? { source, has_workspace: !!workspacePath } : { source },
    );
    creationSource = "new_task";
    props.onCreateSession?.();
    experts?.setPageOpen(false);
    experts?.select(null, null);
    session.createSessionAndOpen();
    if (workspacePath) shared.workspace.selectWorkspace(workspacePath);
  };

  const anyExpanded = () => grouped().some((group) => !groups.isCollapsed(group.id));
  let focusOnExpand = false;
  const slide = createSidebarSlide(() => props.collapsed);

  return (
    <>
      <Show
        when={slide.mounted()}
        fallback={
          <button
            type="button"
            aria-label="展开侧边栏"
            title="展开侧边栏"
            class="m-[8px] h-fit rounded-[6px] p-[4px] text-gray-slate-11 hover:bg-gray-slate-3"
            onClick={() => {
              track("left_sidebar_toggled", { action: "expand" });
              focusOnExpand = true;
              props.onCollapsedChange(false);
            }}
          >
            <PanelLeft size={16} aria-hidden="true" />
          </button>
        }
      >
        <div
          data-testid="task-sidebar-frame"
          class="h-full shrink-0 overflow-hidden"
          style={{ width: `${slide.width()}px`, transition: `width ${SIDEBAR_SLIDE_MS}ms ease-out` }}
        >
          <nav
            aria-label="任务侧边栏"
            class="flex h-full w-[260px] flex-col border-r border-gray-slate-4 bg-gray-slate-2"
          >
            <div class="flex items-center justify-between px-[12px] pt-[12px]">
              <button
                ref={(element) => {
                  // Expanded from its button, the sidebar takes the focus on its own toggle.
                  if (!focusOnExpand) return;
                  focusOnExpand = false;
                  queueMicrotask(() => element.focus());
                }}
                type="button"
                aria-label="收起侧边栏"
                title="收起侧边栏"
                class="rounded-[6px] p-[4px] text-gray-slate-11 hover:bg-gray-slate-3"
                onClick={() => {
                  track("left_sidebar_toggled", { action: "collapse" });
                  props.onCollapsedChange(true);
                }}
              >
                <PanelLeft size={16} aria-hidden="true" />
              </button>
            </div>
            <div class="px-[12px] py-[8px]">
              <button
                type="button"
                title="新建任务"
                aria-current={session.selectedSessionId() === null && !experts?.pageOpen() ? "page" : undefined}
                class="flex w-full items-center gap-[6px] rounded-[8px] px-[8px] py-[6px] text-[14px] hover:bg-gray-slate-3"
                onClick={() => createTask("sidebar")}
              >
                <SquarePen size={16} aria-hidden="true" />
                新建任务
              </button>
              <Show when={experts}>{(store) => <ExpertNavEntry store={store()} />}</Show>
            </div>
            <TaskListHeader groupIds={grouped().map((g) => g.id)} anyExpanded={anyExpanded()} />
            <div ref={setScroller} class="relative min-h-0 flex-1 overflow-y-auto px-[8px] pb-[8px]">
              <Show
                when={grouped().length > 0}
                fallback={<p class="px-[8px] py-[12px] text-[13px] text-gray-slate-9">暂无任务</p>}
              >
                {/* Keyed by id: the list is rebuilt whenever a task changes, and a group's menu stays open through it. */}
                <Key each={grouped()} by="id">
                  {(current) => (
                    <GroupSection
                      group={current()}
                      folders={folders}
                      deleting={runner.deletingSessionIds()}
                      unread={unread()}
                      keyboard={keyboardInput()}
                      scroller={scroller}
                      onCreateTask={() => createTask("workspace_group", current().path)}
                      onRenameGroup={() => {
                        track("workspace_rename_clicked", {});
                        setRenamingGroup(current());
                      }}
                      onDeleteGroup={() => {
                        track("workspace_delete_clicked", { chat_count: current().tasks.length });
                        setConfirmGroup(current());
                      }}
                      onSelectTask={(task) => {
                        experts?.setPageOpen(false);
                        track("history_task_clicked", {
                          task_id: task.id,
                          task_status: task.status,
                          has_pending_permission: task.hasPendingPermission,
                        });
                        session
                          .selectSession(task.id)
                          .then(() => setUnread((set) => new Set([...set].filter((id) => id !== task.id))))
                          .catch(() => {});
                      }}
                      onRenameTask={(task) => {
                        track("task_rename_clicked", { task_id: task.id, task_status: task.status });
                        setRenaming({ id: task.id, title: visibleLineText(task.title) });
                      }}
                      onDeleteTask={(task) => {
                        track("task_delete_clicked", { task_id: task.id, task_status: task.status });
                        if (!runner.deletingSessionIds().has(task.id)) setConfirmTask(task.id);
                      }}
                    />
                  )}
                </Key>
              </Show>
            </div>
            <Show when={bonusCredits()}>{(credits) => <RegistrationBonusBanner credits={credits()} />}</Show>
            <UserMenu onOpenPricing={props.onOpenPricing} onOpenSettingsPanel={props.onOpenSettingsPanel} />
          </nav>
        </div>
      </Show>

      <RenameDialog
        open={renaming() !== null}
        onOpenChange={(open) => !open && setRenaming(null)}
        currentTitle={renaming()?.title ?? ""}
        onSave={async (title) => {
          const id = renaming()?.id;
          if (!id) return;
          await shared.titles.renameSession(id, title);
          track("task_renamed", { task_id: id });
        }}
        onFailure={renameFailure}
      />
      <RenameDialog
        open={renamingGroup() !== null}
        onOpenChange={(open) => !open && setRenamingGroup(null)}
        currentTitle={renamingGroup()?.name ?? ""}
        dialogTitle="重命名工作区"
        emptyMessage="工作区名称不能为空"
        onSave={async (name) => {
          const group = renamingGroup();
          if (!group) return;
          groups.renameGroup(group.id, name);
          track("workspace_renamed", {});
        }}
      />
      <TaskDeleteDialog
        open={confirmTask() !== null}
        onClose={() => setConfirmTask(null)}
        onConfirm={() => {
          const id = confirmTask();
          setConfirmTask(null);
          if (!id) return;
          track("task_deleted", { task_id: id });
          void runner.deleteSessionWithRetry(id);
        }}
      />
      <WorkspaceDeleteDialog
        group={confirmGroup()}
        onClose={() => setConfirmGroup(null)}
        onConfirm={(group) => {
          const started = runner.startWorkspaceDeletion({
            workspacePath: group.path ?? "",
            sessionIds: group.tasks.map((task) => task.id),
          });
          if (started) {
            track("workspace_deleted", {
              is_default_group: group.id === DEFAULT_GROUP_ID,
              chat_count: group.tasks.length,
            });
            setConfirmGroup(null);
          }
        }}
      />
    </>
  );
}

/** The sidebar's width and whether it is drawn: its width slides between 0 and 260 px over
 * 300 ms; a collapsed sidebar is drawn until it has slid shut, an expanding one from 0 px on. */
export const SIDEBAR_WIDTH_PX = 260;
/** Folded, the task list leaves its expand button: 16 px, its padding and its margin. */
export const FOLDED_SIDEBAR_WIDTH_PX = 40;
export const SIDEBAR_SLIDE_MS = 300;

/**
 * A task's title that could not be saved: a refused empty title under the field; anything else
 * the failure toast, and under the field why, when the cause is one the user can mend.
 */
export function renameFailure(error: unknown): string | undefined {
  const text = errorText(error);
  if (text.includes("不能为空")) return text;
  toast.error("重命名失败，请重试");
  if (!isDiskFull(text)) {
    console.warn("[rename] the title was not saved:", text);
    return undefined;
  }
  return DISK_FULL_TEXT;
}

function createSidebarSlide(collapsed: () => boolean) {
  const [mounted, setMounted] = createSignal(!collapsed());
  const [width, setWidth] = createSignal(collapsed() ? 0 : SIDEBAR_WIDTH_PX);
  let timer: ReturnType<typeof setTimeout> | undefined;
  let frame: number | undefined;
  const stop = () => {
    if (timer !== undefined) clearTimeout(timer);
    if (frame !== undefined) cancelAnimationFrame(frame);
    timer = frame = undefined;
  };
  createEffect(
    on(
      collapsed,
      (shut) => {
        stop();
        if (shut) {
          setWidth(0);
          timer = setTimeout(() => setMounted(false), SIDEBAR_SLIDE_MS);
        } else {
          setMounted(true);
          // Drawn at its current width first, so that the change to the full width slides.
          frame = requestAnimationFrame(() => {
            frame = requestAnimationFrame(() => setWidth(SIDEBAR_WIDTH_PX));
          });
        }
      },
      { defer: true },
    ),
  );
  onCleanup(stop);
  return { mounted, width };
}

/** The sidebar's entry to the expert page; each time it is drawn its exposure is observed anew. */
function ExpertNavEntry(props: { store: NonNullable<ReturnType<typeof useExpertStore>> }): JSX.Element {
  let entry: HTMLButtonElement | undefined;
  onMount(() => {
    if (entry) onCleanup(trackExposure(entry, "expert_nav_exposure"));
  });
  return (
    <button
      ref={entry}
      type="button"
      title="专家"
      aria-pressed={props.store.pageOpen()}
      class="flex w-full items-center gap-[6px] rounded-[8px] px-[8px] py-[6px] text-[14px] hover:bg-gray-slate-3"
      onClick={() => {
        track("expert_nav_click");
        props.store.setPageOpen(true, { kind: "nav", sessionId: null });
      }}
    >
      <Users size={16} aria-hidden="true" />
      专家
    </button>
  );
}

function TaskListHeader(props: { groupIds: string[]; anyExpanded: boolean }): JSX.Element {
  const groups = useWorkspaceTaskGroup();
  const [hover, setHover] = createSignal(false);
  const [sortFocused, setSortFocused] = createSignal(false);
  const [sortOpen, setSortOpen] = createSignal(false);
  // The sort button shows while the header is hovered, the button is focused or its menu is open.
  const showSort = () => hover() || sortFocused() || sortOpen();
  return (
    <div
      class="group/header flex items-center justify-between px-[16px] py-[4px] text-[12px] text-gray-slate-9"
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => setHover(false)}
    >
      <span>任务列表</span>
      <div class="flex items-center gap-[2px]">
        <div
          class="transition-opacity"
          style={{ opacity: showSort() ? 1 : 0 }}
          onFocusIn={() => setSortFocused(true)}
          onFocusOut={() => setSortFocused(false)}
        >
          <Menu
            label="任务分组排序"
            trigger={<ChevronDown size={14} aria-hidden="true" />}
            onOpenChange={(open) => setSortOpen(open)}
          >
            {(close) => (
              <For
                each={
                  [
                    ["updated", "按更新时间"],
                    ["created", "按创建时间"],
                  ] as const
                }
              >
                {([mode, text]) => (
                  <MenuItem
                    checked={groups.state.sortMode === mode}
                    onSelect={() => {
                      track("workspace_sort_changed", { previous_sort: groups.state.sortMode, sort_type: mode });
                      groups.setSortMode(mode);
                      close();
                    }}
                  >
                    {text}
                  </MenuItem>
                )}
              </For>
            )}
          </Menu>
        </div>
        <button
          type="button"
          aria-label={props.anyExpanded ? "收起全部工作区" : "展开全部工作区"}
          title={props.anyExpanded ? "收起全部" : "展开全部"}
          disabled={props.groupIds.length === 0}
          class="rounded-[6px] p-[4px] hover:bg-gray-slate-3 disabled:opacity-40"
          onClick={() => {
            const collapse = props.anyExpanded;
            track("workspace_groups_toggled", {
              action: collapse ? "collapse_all" : "expand_all",
              group_count: props.groupIds.length,
            });
            groups.setAllGroupsCollapsed(props.groupIds, collapse);
          }}
        >
          <ChevronsDownUp size={14} aria-hidden="true" />
        </button>
      </div>
    </div>
  );
}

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

function GroupSection(props: GroupSectionProps): JSX.Element {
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

function TaskRowView(props: {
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

function TaskDeleteDialog(props: { open: boolean; onClose: () => void; onConfirm: () => void }): JSX.Element {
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

function WorkspaceDeleteDialog(props: {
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

function UserMenu(props: {
  onOpenPricing?: (source?: string) => void;
  onOpenSettingsPanel?: (section: string) => void;
}): JSX.Element {
  const user = () => authStore.userInfo();
  const balanceId = createUniqueId();
  const credits = () => {
    const value = user()?.credits;
    return typeof value === "number" ? String(value) : "—";
  };
  const Avatar = (avatarProps: { size: number }) => <UserAvatar url={user()?.avatar_url} size={avatarProps.size} />;
  return (
    <div class="border-t border-gray-slate-4 p-[8px]">
      <Menu
        label="打开用户菜单"
        width={252}
        placement="top-start"
        triggerClass="flex w-full items-center gap-[8px] rounded-[8px] p-[6px] text-left text-[13px] hover:bg-gray-slate-3"
        trigger={
          <>
            <Avatar size={32} />
            <span class="truncate">{user()?.username ?? ""}</span>
          </>
        }
        onOpen={() => {
          void refreshUserInfo();
          track("profile_points_exposed", {
            source: "user_menu",
            entry_source: "profile_points",
            points_balance: user()?.credits ?? null,
            membership_status: "unknown",
          });
        }}
      >
        {(close) => (
          <div class="flex flex-col gap-[4px]">
            <MenuText class="flex items-center gap-[6px]">
              <Avatar size={18} />
              <span class="truncate">{user()?.username ?? ""}</span>
            </MenuText>
            {/* The balance is a line the arrows reach, read with its value; choosing it does
                nothing and keeps the menu open. */}
            <MenuItem keepOpen textValue="积分余额" class="justify-between" onSelect={() => {}}>
              <span id={balanceId} class="flex w-full items-center justify-between">
                <span>
                  积分余额<span class="sr-only">：</span>
                </span>
                <span>{credits()}</span>
              </span>
            </MenuItem>
            <MenuItem
              describedBy={balanceId}
              onSelect={() => {
                track("profile_get_more_points_clicked", {
                  entry_source: "profile_points",
                  points_balance: user()?.credits ?? null,
                });
                close();
                props.onOpenPricing?.("profile_points");
              }}
            >
              获取更多积分
            </MenuItem>
            <MenuItem
              onSelect={() => {
                close();
                props.onOpenSettingsPanel?.("contact");
              }}
            >
              联系我们
            </MenuItem>
            <MenuItem
              onSelect={() => {
                close();
                props.onOpenSettingsPanel?.("account");
              }}
            >
              设置
            </MenuItem>
          </div>
        )}
      </Menu>
    </div>
  );
}
