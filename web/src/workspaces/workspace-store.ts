// The workspace chosen for the next new task, whether that choice is locked to a task, the
// three most recently used workspaces, and the task-created notices for the sidebar.
import { createStore } from "solid-js/store";
import { normalizeWorkspacePath, workspacePathKey } from "./paths";

export const RECENT_WORKSPACES_KEY = "velquor.recent-workspaces.v1";
export const MAX_RECENT_WORKSPACES = 3;

export interface RecentWorkspace {
  path: string;
  lastUsedAt: number;
}

export interface CreatedSessionEvent {
  id: number;
  sessionId: string;
  workspacePath: string | null;
}

/** Drops unusable entries, keeps the latest use per workspace, newest first, at most three. */
export function cleanRecentWorkspaces(entries: readonly unknown[]): RecentWorkspace[] {
  const byKey = new Map<string, RecentWorkspace>();
  for (const entry of entries) {
    if (typeof entry !== "object" || entry === null) continue;
    const { path, lastUsedAt } = entry as { path?: unknown; lastUsedAt?: unknown };
    const normalized = typeof path === "string" ? normalizeWorkspacePath(path) : "";
    if (!normalized || typeof lastUsedAt !== "number" || !Number.isFinite(lastUsedAt)) continue;
    const key = workspacePathKey(normalized);
    const known = byKey.get(key);
    if (!known || lastUsedAt > known.lastUsedAt) byKey.set(key, { path: normalized, lastUsedAt });
  }
  return [...byKey.values()].sort((a, b) => b.lastUsedAt - a.lastUsedAt).slice(0, MAX_RECENT_WORKSPACES);
}

function readRecentWorkspaces(): RecentWorkspace[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(RECENT_WORKSPACES_KEY) ?? "[]");
    return Array.isArray(parsed) ? cleanRecentWorkspaces(parsed) : [];
  } catch {
    return [];
  }
}

export function createWorkspaceStore(now: () => number = Date.now) {
  const [state, setState] = createStore({
    selectedWorkspacePath: null as string | null,
    workspaceLocked: false,
    recentWorkspaces: readRecentWorkspaces(),
    pendingCreatedSessionEvents: [] as CreatedSessionEvent[],
  });
  let nextEventId = 1;

  return {
    state,
    selectedWorkspacePath: () => state.selectedWorkspacePath,
    workspaceLocked: () => state.workspaceLocked,
    recentWorkspaces: () => state.recentWorkspaces,
    pendingCreatedSessionEvents: () => state.pendingCreatedSessionEvents,
    selectWorkspace(path: string) {
      if (state.workspaceLocked) return;
      const normalized = normalizeWorkspacePath(path);
      if (!normalized) return;
      const recent = cleanRecentWorkspaces([{ path: normalized, lastUsedAt: now() }, ...state.recentWorkspaces]);
      setState({ selectedWorkspacePath: normalized, recentWorkspaces: recent });
      // A full or refused storage must not make the chosen folder look unusable.
      try {
        localStorage.setItem(RECENT_WORKSPACES_KEY, JSON.stringify(recent));
      } catch (error) {
        console.warn("[workspace] failed to save recent workspaces", error);
      }
    },
    clearSelectedWorkspace() {
      if (!state.workspaceLocked) setState("selectedWorkspacePath", null);
    },
    lockSelectedWorkspace() {
      setState("workspaceLocked", true);
    },
    bindSession(workspacePath: string | null) {
      setState({ selectedWorkspacePath: normalizeWorkspacePath(workspacePath) || null, workspaceLocked: true });
    },
    startNewTask() {
      setState({ selectedWorkspacePath: null, workspaceLocked: false });
    },
    notifySessionCreated(sessionId: string, workspacePath: string | null) {
      const event = { id: nextEventId++, sessionId, workspacePath: normalizeWorkspacePath(workspacePath) || null };
      setState("pendingCreatedSessionEvents", (events) => [...events, event]);
    },
    consumeCreatedSessionEvents(ids: readonly number[]) {
      const gone = new Set(ids);
      setState("pendingCreatedSessionEvents", (events) => events.filter((event) => !gone.has(event.id)));
    },
  };
}
export type WorkspaceStore = ReturnType<typeof createWorkspaceStore>;
