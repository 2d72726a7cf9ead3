// The user's preferences for the task list: sort mode, collapsed and pinned groups, group
// creation times and custom group names, kept in local storage.
import { createContext, type JSX, useContext } from "solid-js";
import { createStore } from "solid-js/store";
import { DEFAULT_GROUP_ID, type GroupPreferences, type SortMode, taskGroupId } from "./paths";

export const TASK_GROUPS_KEY = "velquor.workspace-task-groups.v1";

export interface TaskGroupState extends GroupPreferences {
  sortMode: SortMode;
  collapsedGroupIds: string[];
}

const defaults = (): TaskGroupState => ({
  sortMode: "updated",
  collapsedGroupIds: [],
  pinnedAtByGroupId: {},
  createdAtByGroupId: {},
  nameByGroupId: {},
});

function finiteTimes(value: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  if (typeof value !== "object" || value === null || Array.isArray(value)) return out;
  for (const [id, time] of Object.entries(value)) if (typeof time === "number" && Number.isFinite(time)) out[id] = time;
  return out;
}

export function readTaskGroupState(text: string | null): TaskGroupState {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text ?? "");
  } catch {
    return defaults();
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return defaults();
  const value = parsed as Record<string, unknown>;
  const names: Record<string, string> = {};
  if (typeof value.nameByGroupId === "object" && value.nameByGroupId !== null) {
    for (const [id, name] of Object.entries(value.nameByGroupId)) {
      if (id !== DEFAULT_GROUP_ID && typeof name === "string" && name.trim()) names[id] = name.trim();
    }
  }
  const collapsed = Array.isArray(value.collapsedGroupIds)
    ? [...new Set(value.collapsedGroupIds.filter((id): id is string => typeof id === "string"))]
    : [];
  return {
    sortMode: value.sortMode === "created" ? "created" : "updated",
    collapsedGroupIds: collapsed,
    pinnedAtByGroupId: finiteTimes(value.pinnedAtByGroupId),
    createdAtByGroupId: finiteTimes(value.createdAtByGroupId),
    nameByGroupId: names,
  };
}

export function createWorkspaceTaskGroupStore() {
  let initial = defaults();
  try {
    initial = readTaskGroupState(localStorage.getItem(TASK_GROUPS_KEY));
  } catch {
    // defaults
  }
  const [state, setState] = createStore<TaskGroupState>(initial);

  const snapshot = (): TaskGroupState => ({
    sortMode: state.sortMode,
    collapsedGroupIds: [...state.collapsedGroupIds],
    pinnedAtByGroupId: { ...state.pinnedAtByGroupId },
    createdAtByGroupId: { ...state.createdAtByGroupId },
    nameByGroupId: { ...state.nameByGroupId },
  });
  const persist = (next: TaskGroupState) => localStorage.setItem(TASK_GROUPS_KEY, JSON.stringify(next));
  // Every change but the removal: memory first, a storage failure is only logged.
  const update = (change: (next: TaskGroupState) => void) => {
    const next = snapshot();
    change(next);
    setState(next);
    try {
      persist(next);
    } catch (error) {
      console.warn("[workspace] failed to save task group preferences", error);
    }
  };

  return {
    state,
    isCollapsed: (groupId: string) => state.collapsedGroupIds.includes(groupId),
    setSortMode: (mode: SortMode) => update((next) => (next.sortMode = mode)),
    setGroupCollapsed(groupId: string, collapsed: boolean) {
      update((next) => {
        const set = new Set(next.collapsedGroupIds);
        if (collapsed) set.add(groupId);
        else set.delete(groupId);
        next.collapsedGroupIds = [...set];
      });
    },
    setAllGroupsCollapsed(groupIds: readonly string[], collapsed: boolean) {
      update((next) => {
        const set = new Set(next.collapsedGroupIds);
        for (const id of groupIds) {
          if (collapsed) set.add(id);
          else set.delete(id);
        }
        next.collapsedGroupIds = [...set];
      });
    },
    toggleGroupPinned(groupId: string, now: number = Date.now()) {
      update((next) => {
        const pins = { ...next.pinnedAtByGroupId };
        if (pins[groupId] === undefined) pins[groupId] = now;
        else delete pins[groupId];
        next.pinnedAtByGroupId = pins;
      });
    },
    renameGroup(groupId: string, name: string) {
      if (groupId === DEFAULT_GROUP_ID) throw new Error("默认分组不可重命名");
      const trimmed = name.trim();
      if (!trimmed) throw new Error("工作区名称不能为空");
      update((next) => (next.nameByGroupId = { ...next.nameByGroupId, [groupId]: trimmed }));
    },
    /** Writes storage first and throws when that fails, before memory changes. */
    removeGroupPreferences(groupId: string) {
      const next = snapshot();
      next.collapsedGroupIds = next.collapsedGroupIds.filter((id) => id !== groupId);
      for (const map of [next.pinnedAtByGroupId, next.createdAtByGroupId, next.nameByGroupId] as Record<
        string,
        unknown
      >[]) {
        delete map[groupId];
      }
      persist(next);
      setState(next);
    },
    ensureGroupCreatedAt(tasks: readonly { workspacePath: string | null; createdAt: number }[]) {
      const earliest = new Map<string, number>();
      for (const task of tasks) {
        const id = taskGroupId(task.workspacePath);
        earliest.set(id, Math.min(earliest.get(id) ?? Infinity, task.createdAt));
      }
      const changes = [...earliest].filter(([id, time]) => {
        const stored = state.createdAtByGroupId[id];
        return Number.isFinite(time) && (stored === undefined || stored > time);
      });
      if (changes.length === 0) return;
      update((next) => {
        next.createdAtByGroupId = { ...next.createdAtByGroupId, ...Object.fromEntries(changes) };
      });
    },
    expandGroupsForWorkspacePaths(paths: readonly (string | null)[]) {
      const ids = new Set(paths.map((path) => taskGroupId(path)));
      if (!state.collapsedGroupIds.some((id) => ids.has(id))) return;
      update((next) => (next.collapsedGroupIds = next.collapsedGroupIds.filter((id) => !ids.has(id))));
    },
  };
}
export type WorkspaceTaskGroupStore = ReturnType<typeof createWorkspaceTaskGroupStore>;

const WorkspaceTaskGroupContext = createContext<WorkspaceTaskGroupStore>();

export function WorkspaceTaskGroupProvider(props: {
  store: WorkspaceTaskGroupStore;
  children: JSX.Element;
}): JSX.Element {
  return <WorkspaceTaskGroupContext.Provider value={props.store}>{props.children}</WorkspaceTaskGroupContext.Provider>;
}

export function useWorkspaceTaskGroup(): WorkspaceTaskGroupStore {
  const store = useContext(WorkspaceTaskGroupContext);
  if (!store) throw new Error("useWorkspaceTaskGroup must be used within a WorkspaceTaskGroupProvider");
  return store;
}

export function useOptionalWorkspaceTaskGroup(): WorkspaceTaskGroupStore | undefined {
  return useContext(WorkspaceTaskGroupContext);
}
