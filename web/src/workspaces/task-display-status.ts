// How a task's row reads its state: deleting, waiting for a permission, running, done and not
// yet seen, or idle.
import type { SidebarSession } from "../engine/session-context";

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

export type TaskRow = SidebarSession & { createdAt: number };
