// Deleting tasks: one task with up to three attempts, and whole workspaces as durable jobs
// worked off in the background, with growing retry delays, across reloads of the page.
import { type Accessor, createEffect, createSignal, on, onCleanup } from "solid-js";
import type { EngineClient } from "../engine/engine-client";
import { engineRecordsSession, isEngineClient, unwrapResult } from "../engine/engine-client";
import { toast } from "../kit/toast";
import { errorText } from "../shell/bridge";
import type { WorkspaceDeletionJob, WorkspaceDeletionStore } from "./deletion-store";
import { taskGroupId } from "./paths";

export const DELETE_ATTEMPTS = 3;
export const DELETE_ATTEMPT_PAUSE_MS = 500;
export const DELETE_FAILED_TEXT = "删除失败，请稍后再试";

export function retryDelayMs(retryCount: number): number {
  return Math.min(60_000, 2_000 * 2 ** retryCount);
}

export interface DeletionRunnerOptions {
  store: WorkspaceDeletionStore;
  removeGroupPreferences: (groupId: string) => void;
  client: Accessor<EngineClient | null | unknown>;
  /** The ids of the session list. */
  sessionIds: Accessor<readonly string[]>;
  sessionsLoaded: Accessor<boolean>;
  selectedSessionId: Accessor<string | null>;
  /** Shows the home page of a new task. */
  showHome: () => void;
  cancelExpertRun?: (sessionId: string) => unknown;
  /** Removes a task the engine never recorded (its first send failed) from the page; false for any other. */
  forgetUnrecorded?: (sessionId: string) => boolean;
  /** What goes with a deleted session on the page (previews, title, reactions). */
  afterSessionDeleted?: (sessionId: string) => readonly Promise<unknown>[];
  now?: () => number;
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function createWorkspaceDeletionRunner(options: DeletionRunnerOptions) {
  const { store } = options;
  const now = options.now ?? Date.now;
  const [deleting, setDeleting] = createSignal<ReadonlySet<string>>(new Set());
  const processing = new Set<string>();
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  let disposed = false;

  const client = () => {
    const value = options.client();
    return isEngineClient(value) ? value : null;
  };
  const ready = () => client() !== null && options.sessionsLoaded();
  const mark = (id: string, on: boolean) =>
    setDeleting((set) => {
      const next = new Set(set);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  async function deleteOnce(sessionId: string) {
    const engine = client();
    if (!engine) throw new Error("Morvanta client unavailable");
    await options.cancelExpertRun?.(sessionId);
    const result = await engine.session.delete({ sessionID: sessionId });
    // A task whose first send never reached the engine's records lives only on the page: the
    // engine has nothing of it to delete, so the page forgets it.
    if (result.error && options.forgetUnrecorded && !(await engineRecordsSession(engine, sessionId))) {
      if (options.forgetUnrecorded(sessionId)) return;
    }
    unwrapResult(result);
  }

  async function deleteSessionWithRetry(sessionId: string, notifyFailure = true): Promise<boolean> {
    if (deleting().has(sessionId)) return false;
    mark(sessionId, true);
    if (options.selectedSessionId() === sessionId) options.showHome();
    let last: unknown = null;
    for (let attempt = 1; attempt <= DELETE_ATTEMPTS; attempt++) {
      try {
        await deleteOnce(sessionId);
        await Promise.allSettled(options.afterSessionDeleted?.(sessionId) ?? []);
        return true;
      } catch (error) {
        last = error;
        console.error(`Failed to delete session (attempt ${attempt}):`, error);
        if (attempt < DELETE_ATTEMPTS) await pause(DELETE_ATTEMPT_PAUSE_MS);
      }
    }
    mark(sessionId, false);
    if (notifyFailure) {
      const message = errorText(last).trim();
      toast.error(message ? `删除失败：${message}` : DELETE_FAILED_TEXT);
    }
    return false;
  }

  const find = (jobId: string) => store.jobs().find((job) => job.id === jobId) ?? null;

  // Ends a job once the list confirms that none of its sessions is left.
  function completeIfDone(job: WorkspaceDeletionJob): boolean {
    if (!job.preferencesCleared || !options.sessionsLoaded() || job.remainingSessionIds.length > 0) return false;
    const listed = new Set(options.sessionIds());
    if (job.sessionIds.some((id) => listed.has(id))) return false;
    try {
      store.completeDeletion(job.id);
    } catch (error) {
      console.error("Failed to complete workspace deletion:", error);
    }
    clearTimeout(timers.get(job.id));
    timers.delete(job.id);
    return true;
  }

  function later(jobId: string, delay: number) {
    timers.set(
      jobId,
      setTimeout(() => {
        timers.delete(jobId);
        void processJob(jobId);
      }, delay),
    );
  }

  function schedule(job: WorkspaceDeletionJob) {
    if (disposed || processing.has(job.id) || timers.has(job.id)) return;
    // Jobs this run did not commit are never carried out.
    if (!job.preferencesCleared || job.remainingSessionIds.length === 0 || !ready()) return;
    later(job.id, Math.max(0, (job.nextRetryAt ?? 0) - now()));
  }

  function retry(job: WorkspaceDeletionJob) {
    const delay = retryDelayMs(job.retryCount);
    try {
      store.scheduleRetry(job.id, now() + delay);
    } catch (error) {
      console.error("Failed to persist workspace deletion retry:", error);
      if (!timers.has(job.id)) later(job.id, delay);
    }
  }

  async function processJob(jobId: string) {
    if (processing.has(jobId)) return;
    processing.add(jobId);
    try {
      let job = find(jobId);
      if (!job || completeIfDone(job) || !job.preferencesCleared) return;
      if (job.nextRetryAt !== null && job.nextRetryAt > now()) return;
      store.clearRetry(jobId);
      if (!ready()) return;
      const firstRound = job.retryCount === 0;
      const listed = new Set(options.sessionIds());
      for (const id of job.remainingSessionIds) if (!listed.has(id)) store.markSessionDeleted(jobId, id);
      job = find(jobId);
      if (!job) return;
      if (job.remainingSessionIds.length === 0) {
        completeIfDone(job);
        return;
      }
      for (const id of [...job.remainingSessionIds]) {
        let deleted = false;
        try {
          deleted = await deleteSessionWithRetry(id, false);
        } catch {
          deleted = false;
        }
        if (deleted) store.markSessionDeleted(jobId, id);
      }
      job = find(jobId);
      if (!job) return;
      if (job.remainingSessionIds.length === 0) {
        completeIfDone(job);
        return;
      }
      retry(job);
      if (firstRound) toast.error(DELETE_FAILED_TEXT);
    } catch (error) {
      console.error("Failed to process workspace deletion:", error);
      const job = find(jobId);
      if (job) retry(job);
    } finally {
      processing.delete(jobId);
      const job = find(jobId);
      if (job) schedule(job);
    }
  }

  function drive() {
    for (const job of store.jobs()) {
      if (!completeIfDone(job)) schedule(job);
    }
  }

  function startWorkspaceDeletion(input: { workspacePath: string; sessionIds: readonly string[] }): boolean {
    let job: WorkspaceDeletionJob;
    try {
      job = store.beginDeletion(input);
    } catch (error) {
      console.error("Failed to persist workspace deletion:", error);
      toast.error(DELETE_FAILED_TEXT);
      return false;
    }
    try {
      options.removeGroupPreferences(taskGroupId(job.workspacePath));
      store.markPreferencesCleared(job.id);
    } catch (error) {
      console.error("Failed to clear workspace preferences:", error);
      try {
        store.cancelDeletion(job.id);
      } catch (cancelError) {
        // Left uncommitted: never carried out, and dropped when the page loads next.
        console.error("Failed to cancel workspace deletion preparation:", cancelError);
      }
      toast.error(DELETE_FAILED_TEXT);
      return false;
    }
    const selected = options.selectedSessionId();
    if (selected !== null && job.sessionIds.includes(selected)) options.showHome();
    drive();
    return true;
  }

  createEffect(on([options.client, options.sessionsLoaded, store.jobs, options.sessionIds], drive));
  // Ids that left the session list are no longer being deleted.
  createEffect(
    on(options.sessionIds, (ids) => {
      const listed = new Set(ids);
      if ([...deleting()].some((id) => !listed.has(id)))
        setDeleting((set) => new Set([...set].filter((id) => listed.has(id))));
    }),
  );
  onCleanup(() => {
    disposed = true;
    for (const timer of timers.values()) clearTimeout(timer);
    timers.clear();
  });

  return { deletingSessionIds: deleting, deleteSessionWithRetry, startWorkspaceDeletion };
}
export type WorkspaceDeletionRunner = ReturnType<typeof createWorkspaceDeletionRunner>;
