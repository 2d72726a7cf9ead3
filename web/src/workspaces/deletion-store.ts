// Workspace deletions as durable jobs in local storage. Every change writes the whole list
// first and changes memory only when the write succeeded. A job becomes committed (its
// group's preferences removed, its tasks hidden) right after it was begun; a job still
// uncommitted when the page loads was never shown to the user as started and is dropped.
import { createMemo, createSignal } from "solid-js";
import { normalizeWorkspacePath } from "./paths";

export const WORKSPACE_DELETIONS_KEY = "velquor.workspace-deletions.v1";

export interface WorkspaceDeletionJob {
  id: string;
  workspacePath: string;
  sessionIds: string[];
  remainingSessionIds: string[];
  preferencesCleared: boolean;
  createdAt: number;
  retryCount: number;
  nextRetryAt: number | null;
}

function uniqueTexts(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return [...new Set(value.filter((id): id is string => typeof id === "string" && id !== ""))];
}

export function cleanDeletionJob(value: unknown): WorkspaceDeletionJob | null {
  if (typeof value !== "object" || value === null) return null;
  const raw = value as Record<string, unknown>;
  const sessionIds = uniqueTexts(raw.sessionIds);
  const workspacePath = typeof raw.workspacePath === "string" ? normalizeWorkspacePath(raw.workspacePath) : "";
  if (typeof raw.id !== "string" || !raw.id || !workspacePath || sessionIds.length === 0) return null;
  if (typeof raw.createdAt !== "number" || !Number.isFinite(raw.createdAt)) return null;
  const remaining = uniqueTexts(raw.remainingSessionIds);
  const retryCount = raw.retryCount;
  const nextRetryAt = raw.nextRetryAt;
  return {
    id: raw.id,
    workspacePath,
    sessionIds,
    remainingSessionIds: sessionIds.filter((id) => remaining.includes(id)),
    preferencesCleared: raw.preferencesCleared === true,
    createdAt: raw.createdAt,
    retryCount: typeof retryCount === "number" && Number.isInteger(retryCount) && retryCount >= 0 ? retryCount : 0,
    nextRetryAt: typeof nextRetryAt === "number" && Number.isFinite(nextRetryAt) ? nextRetryAt : null,
  };
}

function newJobId(now: number): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `workspace-deletion-${now}-${Math.random().toString(36).slice(2)}`;
}

export interface DeletionStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function createWorkspaceDeletionStore(storage: DeletionStorage = localStorage, now: () => number = Date.now) {
  const read = (): WorkspaceDeletionJob[] => {
    try {
      const parsed: unknown = JSON.parse(storage.getItem(WORKSPACE_DELETIONS_KEY) ?? "[]");
      if (!Array.isArray(parsed)) return [];
      return parsed.map(cleanDeletionJob).filter((job): job is WorkspaceDeletionJob => job !== null);
    } catch {
      return [];
    }
  };
  const stored = read();
  const committed = stored.filter((job) => job.preferencesCleared);
  const [jobs, setJobs] = createSignal<WorkspaceDeletionJob[]>(committed);
  if (committed.length !== stored.length) {
    try {
      storage.setItem(WORKSPACE_DELETIONS_KEY, JSON.stringify(committed));
    } catch (error) {
      console.warn("[workspace] failed to drop unconfirmed workspace deletions", error);
    }
  }

  const write = (next: WorkspaceDeletionJob[]) => {
    storage.setItem(WORKSPACE_DELETIONS_KEY, JSON.stringify(next));
    setJobs(next);
  };
  const update = (
    jobId: string,
    change: (job: WorkspaceDeletionJob) => WorkspaceDeletionJob,
  ): WorkspaceDeletionJob | null => {
    const current = jobs();
    const index = current.findIndex((job) => job.id === jobId);
    if (index < 0) return null;
    const changed = change(current[index] as WorkspaceDeletionJob);
    write(current.map((job, i) => (i === index ? changed : job)));
    return changed;
  };
  const remove = (jobId: string) => write(jobs().filter((job) => job.id !== jobId));
  const find = (jobId: string) => jobs().find((job) => job.id === jobId) ?? null;

  const hiddenSessionIds = createMemo(() => {
    const hidden = new Set<string>();
    for (const job of jobs()) if (job.preferencesCleared) for (const id of job.sessionIds) hidden.add(id);
    return hidden;
  });

  return {
    jobs,
    hiddenSessionIds,
    isHidden: (sessionId: string) => hiddenSessionIds().has(sessionId),
    beginDeletion(input: { workspacePath: string; sessionIds: readonly string[] }): WorkspaceDeletionJob {
      const workspacePath = normalizeWorkspacePath(input.workspacePath);
      const sessionIds = uniqueTexts(input.sessionIds);
      if (!workspacePath || sessionIds.length === 0) {
        throw new Error("Workspace deletion requires a path and at least one session");
      }
      const at = now();
      const job: WorkspaceDeletionJob = {
        id: newJobId(at),
        workspacePath,
        sessionIds,
        remainingSessionIds: [...sessionIds],
        preferencesCleared: false,
        createdAt: at,
        retryCount: 0,
        nextRetryAt: null,
      };
      write([...jobs(), job]);
      return job;
    },
    markSessionDeleted: (jobId: string, sessionId: string) =>
      update(jobId, (job) => ({
        ...job,
        remainingSessionIds: job.remainingSessionIds.filter((id) => id !== sessionId),
      })),
    markPreferencesCleared: (jobId: string) => update(jobId, (job) => ({ ...job, preferencesCleared: true })),
    cancelDeletion(jobId: string) {
      const job = find(jobId);
      if (!job) return;
      if (job.preferencesCleared) throw new Error("Committed workspace deletion cannot be cancelled");
      remove(jobId);
    },
    clearRetry: (jobId: string) => update(jobId, (job) => ({ ...job, nextRetryAt: null })),
    scheduleRetry: (jobId: string, time: number) =>
      update(jobId, (job) => ({ ...job, retryCount: job.retryCount + 1, nextRetryAt: time })),
    completeDeletion(jobId: string) {
      const job = find(jobId);
      if (!job) return;
      if (!job.preferencesCleared || job.remainingSessionIds.length > 0) {
        throw new Error("Workspace deletion cannot complete while durable cleanup is pending");
      }
      remove(jobId);
    },
  };
}
export type WorkspaceDeletionStore = ReturnType<typeof createWorkspaceDeletionStore>;
