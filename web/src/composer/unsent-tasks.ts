// New tasks whose first send never went through. The engine may never have recorded their
// conversation (its disk was full), so it does not list them, and after it starts again it does
// not know them: the page keeps them itself, in its records beside the drafts, until a send
// in them goes through. They stay in the task list with their typed prompt across restarts,
// and their next send starts a conversation again when the engine has none on record.
import { NEW_SESSION_TITLE, type SessionRecord } from "../engine/engine-client";

export const UNSENT_TASKS_STORAGE_KEY = "velquor.unsentTasks";

export interface UnsentTask {
  id: string;
  directory: string | null;
  workspacePath: string | null;
  createdAt: number;
}

type Storage = Pick<globalThis.Storage, "getItem" | "setItem">;

const textOrNull = (value: unknown) => (typeof value === "string" && value.trim() !== "" ? value : null);

/** The stored tasks; entries that are not whole (or an unreadable value) count as none. */
export function readUnsentTasks(storage: Storage | undefined): UnsentTask[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage?.getItem(UNSENT_TASKS_STORAGE_KEY) ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const tasks: UnsentTask[] = [];
  for (const entry of parsed) {
    if (typeof entry !== "object" || entry === null) continue;
    const { id, directory, workspacePath, createdAt } = entry as Record<string, unknown>;
    if (typeof id !== "string" || id.trim() === "" || tasks.some((t) => t.id === id)) continue;
    if (typeof createdAt !== "number" || !Number.isFinite(createdAt)) continue;
    tasks.push({ id, directory: textOrNull(directory), workspacePath: textOrNull(workspacePath), createdAt });
  }
  return tasks;
}

/** Adds or removes one task; a storage that refuses the write leaves the task in memory only. */
export function keepUnsentTask(storage: Storage | undefined, id: string, task: UnsentTask | null): void {
  const others = readUnsentTasks(storage).filter((t) => t.id !== id);
  try {
    storage?.setItem(UNSENT_TASKS_STORAGE_KEY, JSON.stringify(task ? [...others, task] : others));
  } catch (error) {
    console.warn("[send] keeping the unsent task failed:", error);
  }
}

export function unsentTaskOf(record: SessionRecord): UnsentTask {
  return {
    id: record.id,
    directory: record.directory,
    workspacePath: record.workspacePath,
    createdAt: record.time.created,
  };
}

/** The task as the list shows a task the engine does not list. */
export function unsentTaskRecord(task: UnsentTask): SessionRecord {
  return {
    id: task.id,
    directory: task.directory,
    workspacePath: task.workspacePath,
    title: NEW_SESSION_TITLE,
    lastUserMessageAt: null,
    time: { created: task.createdAt, updated: task.createdAt },
  };
}
