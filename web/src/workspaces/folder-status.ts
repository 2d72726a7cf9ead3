// Whether workspace folders can be used: a short-lived cache of the native check for the
// task list, and the check of a folder the user picks or reuses.
import { createStore } from "solid-js/store";
import { track } from "../analytics/analytics";
import { toast } from "../kit/toast";
import { invoke } from "../shell/bridge";
import type { WorkspaceDirectoryStatus } from "../shell/command-types";
import { normalizeWorkspacePath, workspacePathKey } from "./paths";

export const STATUS_TTL_MS = 30_000;
export const MISSING_TEXT = "该项目文件夹已被删除或移动";
export const PERMISSION_TEXT = "没有权限访问该项目文件夹，请授权或重新选择目录";
export const CHECKING_TEXT = "正在检查项目文件夹";

export type FolderStatus = WorkspaceDirectoryStatus | "checking";

export function workspaceStatusMessage(status: FolderStatus | null | undefined): string | null {
  if (status === "missing") return MISSING_TEXT;
  if (status === "permissionDenied") return PERMISSION_TEXT;
  if (status === "checking") return CHECKING_TEXT;
  return null;
}

export type DirectoryCheck = (path: string) => Promise<WorkspaceDirectoryStatus>;
const nativeCheck: DirectoryCheck = (path) => invoke("check_workspace_directory", { path });

export function createWorkspaceDirectoryStatusCache(check: DirectoryCheck = nativeCheck, now: () => number = Date.now) {
  const [entries, setEntries] = createStore<Record<string, { status: WorkspaceDirectoryStatus; checkedAt: number }>>(
    {},
  );
  const inFlight = new Map<string, Promise<WorkspaceDirectoryStatus>>();
  return {
    status: (path: string): FolderStatus => entries[workspacePathKey(path)]?.status ?? "checking",
    /** Never rejects: a failed check keeps the last known status (or "available"). */
    refresh(path: string, force = false): Promise<WorkspaceDirectoryStatus> {
      const normalized = normalizeWorkspacePath(path);
      const key = workspacePathKey(normalized);
      const known = entries[key];
      if (!force && known && now() - known.checkedAt < STATUS_TTL_MS) return Promise.resolve(known.status);
      const running = inFlight.get(key);
      if (running) return running;
      const promise = check(normalized)
        .catch((error: unknown) => {
          console.warn("Failed to check workspace directory:", error);
          return entries[key]?.status ?? ("available" as const);
        })
        .then((status) => {
          setEntries(key, { status, checkedAt: now() });
          return status;
        })
        .finally(() => inFlight.delete(key));
      inFlight.set(key, promise);
      return promise;
    },
  };
}
export type WorkspaceDirectoryStatusCache = ReturnType<typeof createWorkspaceDirectoryStatusCache>;

/** Checks a chosen folder; selects it when it is usable, else tells the user why not. */
export async function confirmWorkspace(
  path: string,
  source: string,
  select: (path: string) => void,
  check: DirectoryCheck = nativeCheck,
): Promise<boolean> {
  const status = await check(path);
  if (status === "missing") {
    track("workspace_error_exposed", { error_type: "missing" });
    toast.error(MISSING_TEXT);
    return false;
  }
  if (status === "permissionDenied") {
    track("workspace_error_exposed", { error_type: "permission_denied" });
    toast.error(PERMISSION_TEXT);
    return false;
  }
  select(path);
  track("workspace_selected", { source, has_previous_workspace: true });
  return true;
}
