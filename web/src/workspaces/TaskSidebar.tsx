// The left sidebar: new task, the task list grouped by workspace with its menus, status
// marks, rename and deletion, and the user menu. It owns the deletion runner, so deletions
// of tasks and workspaces go on in the background while the conversation view is shown.
import { Key } from "@solid-primitives/keyed";
import PanelLeft from "lucide-solid/icons/panel-left";
import SquarePen from "lucide-solid/icons/square-pen";
import { createEffect, createMemo, createSignal, type JSX, on, onCleanup, Show } from "solid-js";
import { track } from "../analytics/analytics";
import { RegistrationBonusBanner } from "../billing/RegistrationBonusBanner";
import { useOptionalPaidFeature } from "../billing/paid-feature-context";
import { useSession } from "../engine/session-context";
import { DISK_FULL_TEXT, isDiskFull } from "../errors/error-text";
import { useExpertStore } from "../experts/expert-store";
import { keyboardInput, trackInputModality } from "../kit/input-modality";
import { RenameDialog } from "../kit/RenameDialog";
import { toast } from "../kit/toast";
import { visibleLineText } from "../kit/visible-text";
import { errorText } from "../shell/bridge";
import { TaskDeleteDialog, WorkspaceDeleteDialog } from "./DeleteDialogs";
import { createWorkspaceDeletionRunner } from "./deletion-runner";
import { ExpertNavEntry } from "./ExpertNavEntry";
import { createWorkspaceDirectoryStatusCache } from "./folder-status";
import { DEFAULT_GROUP_ID, groupTasksByWorkspace, type WorkspaceTaskGroup } from "./paths";
import { createSidebarSlide, SIDEBAR_SLIDE_MS } from "./sidebar-slide";
import type { TaskRow } from "./task-display-status";
import { useWorkspaceTaskGroup } from "./task-group-store";
import { GroupSection } from "./TaskGroup";
import { TaskListHeader } from "./TaskListHeader";
import { UserMenu } from "./UserMenu";
import { useWorkspace } from "./workspace-context";

// The frame around the conversation lays itself out by the sidebar's widths.
export { FOLDED_SIDEBAR_WIDTH_PX, SIDEBAR_WIDTH_PX } from "./sidebar-slide";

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
