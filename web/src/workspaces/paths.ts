// Workspace paths as the task list compares and shows them, and the grouping of tasks by
// workspace.

export const DEFAULT_GROUP_ID = "__default__";
export const DEFAULT_GROUP_NAME = "默认";
export const WORKSPACE_SLOGAN = "把任务交给 Velquor，专心做重要的事";

const DRIVE_ROOT = /^[A-Za-z]:[\\/]$/;

export function normalizeWorkspacePath(path: string | null | undefined): string {
  const trimmed = (path ?? "").trim();
  if (trimmed === "" || trimmed === "/" || DRIVE_ROOT.test(trimmed)) return trimmed;
  return trimmed.replace(/[\\/]+$/, "");
}

/** Drive-letter and UNC paths compare without case and separator style; others exactly. */
export function workspacePathKey(path: string | null | undefined): string {
  const normalized = normalizeWorkspacePath(path);
  if (/^[A-Za-z]:/.test(normalized) || normalized.startsWith("\\\\"))
    return normalized.replace(/\//g, "\\").toLowerCase();
  return normalized;
}

export function workspaceBaseName(path: string | null | undefined): string {
  const normalized = normalizeWorkspacePath(path);
  if (normalized === "" || normalized === "/") return normalized;
  const segments = normalized.split(/[\\/]/).filter((segment) => segment !== "");
  return segments[segments.length - 1] ?? normalized;
}

export function taskGroupId(path: string | null | undefined): string {
  return workspacePathKey(path) || DEFAULT_GROUP_ID;
}

export function taskGroupName(
  path: string | null | undefined,
  nameByGroupId: Readonly<Record<string, string>>,
): string {
  const custom = nameByGroupId[taskGroupId(path)]?.trim();
  return custom || workspaceBaseName(path);
}

export function workspaceGreeting(path: string | null | undefined, displayName?: string | null): string {
  if (!normalizeWorkspacePath(path)) return WORKSPACE_SLOGAN;
  const name = displayName?.trim() || workspaceBaseName(path);
  return `我们可以在 ${name} 中做些什么？`;
}

export interface TaskItem {
  id: string;
  title: string;
  workspacePath: string | null;
  createdAt: number;
  lastUserMessageAt: number;
  status: string;
  hasPendingPermission: boolean;
}

export type SortMode = "updated" | "created";

export interface GroupPreferences {
  pinnedAtByGroupId: Readonly<Record<string, number>>;
  createdAtByGroupId: Readonly<Record<string, number>>;
  nameByGroupId: Readonly<Record<string, string>>;
}

export interface WorkspaceTaskGroup<T extends TaskItem = TaskItem> {
  id: string;
  path: string | null;
  name: string;
  createdAt: number;
  lastUserMessageAt: number;
  pinnedAt: number | null;
  tasks: T[];
}

const collator = new Intl.Collator(undefined, { sensitivity: "base" });

export function groupTasksByWorkspace<T extends TaskItem>(
  tasks: readonly T[],
  mode: SortMode,
  preferences: GroupPreferences,
): WorkspaceTaskGroup<T>[] {
  const groups = new Map<string, WorkspaceTaskGroup<T>>();
  for (const task of tasks) {
    const path = normalizeWorkspacePath(task.workspacePath) || null;
    const id = taskGroupId(path);
    const stored = preferences.createdAtByGroupId[id];
    const group = groups.get(id);
    if (!group) {
      groups.set(id, {
        id,
        path,
        name: id === DEFAULT_GROUP_ID ? DEFAULT_GROUP_NAME : taskGroupName(path, preferences.nameByGroupId),
        createdAt: stored ?? task.createdAt,
        lastUserMessageAt: task.lastUserMessageAt,
        pinnedAt: preferences.pinnedAtByGroupId[id] ?? null,
        tasks: [task],
      });
      continue;
    }
    group.tasks.push(task);
    if (stored === undefined) group.createdAt = Math.min(group.createdAt, task.createdAt);
    group.lastUserMessageAt = Math.max(group.lastUserMessageAt, task.lastUserMessageAt);
  }
  const list = [...groups.values()];
  for (const group of list) {
    group.tasks.sort((a, b) => b.lastUserMessageAt - a.lastUserMessageAt || collator.compare(a.id, b.id));
  }
  return list.sort((a, b) => {
    if (a.pinnedAt !== null || b.pinnedAt !== null) {
      if (a.pinnedAt === null) return 1;
      if (b.pinnedAt === null) return -1;
      return a.pinnedAt - b.pinnedAt || collator.compare(a.id, b.id);
    }
    const byTime = mode === "created" ? b.createdAt - a.createdAt : b.lastUserMessageAt - a.lastUserMessageAt;
    return byTime || collator.compare(a.id, b.id);
  });
}
