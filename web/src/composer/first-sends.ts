// The new tasks whose first send failed (or has not gone through yet): they have no message yet,
// and their composer (with the kept prompt) stays in view so that it can be sent again. They are
// kept across restarts, since the engine may not have recorded them. Owned by the prompt store;
// a task leaves when its first prompt went through or the task was deleted.
import { type Accessor, createEffect, createSignal, on } from "solid-js";
import { type EngineClient, sessionTitle } from "../engine/engine-client";
import type { SessionStore } from "../engine/session-store";
import { type createPromptDrafts, type DraftStorage, NEW_TASK_SLOT, slotFor } from "./prompt-drafts";
import { textToNodes } from "./prompt-model";
import { withMember } from "./reply-watch";
import { keepUnsentTask, readUnsentTasks, unsentTaskOf, unsentTaskRecord } from "./unsent-tasks";

export interface FirstSendsOptions {
  storage: DraftStorage;
  client: Accessor<EngineClient | null>;
  sessionStore: Pick<SessionStore, "sessions" | "upsertOptimisticSession">;
  titles?: { markPendingTitle?: (sessionId: string) => void; clearPendingTitle?: (sessionId: string) => void };
  /** The drafts (read only once the store is made: the drafts follow the selection after this part). */
  drafts: () => ReturnType<typeof createPromptDrafts>;
}

export function createFirstSends(options: FirstSendsOptions) {
  const { storage } = options;
  const [failedFirstSends, setFailedFirstSends] = createSignal<ReadonlySet<string>>(
    new Set(readUnsentTasks(storage).map((task) => task.id)),
  );
  // The new tasks whose first send is on its way: the engine may list their prompt before the
  // send returns.
  const sendingFirstPrompts = new Set<string>();

  const markFailedFirstSend = (sessionId: string, failed: boolean) => {
    if (!failed && !failedFirstSends().has(sessionId)) return;
    setFailedFirstSends((ids) => withMember(ids, sessionId, failed));
    const record = options.sessionStore.sessions().find((s) => s.id === sessionId);
    keepUnsentTask(storage, sessionId, failed && record ? unsentTaskOf(record) : null);
  };

  /**
   * A task kept as unsent whose first prompt the engine took after all (the program ended before
   * it could note the send's success): that prompt is in the conversation now, so it is neither
   * kept as unsent nor left in the composer as a draft to be sent a second time.
   */
  function takenFirstPrompt(sessionId: string) {
    const drafts = options.drafts();
    markFailedFirstSend(sessionId, false);
    options.titles?.clearPendingTitle?.(sessionId);
    const slot = slotFor(sessionId);
    const taken = drafts.storedText(sessionId);
    drafts.dropDraft(slot);
    drafts.writeStoredText(sessionId, "");
    // What the person typed since stays; only the taken prompt itself leaves the composer.
    if (drafts.isShown(slot) && drafts.attachments().length === 0 && drafts.prompt() === taken)
      drafts.setContent({ nodes: [], attachments: [] });
  }

  /**
   * A new task's prompt is handed to the disk before the engine is asked to make its
   * conversation (the write then lands while the engine works, not after its answer): a program
   * that ends before the task's own note is written finds the prompt again after its next start,
   * in the task the engine made for it.
   */
  function keepNewTaskPrompt(text: string) {
    // A disk that refuses keeps nothing more; the send's own notes tell the person so.
    if (storage?.refusing?.()) return;
    options.drafts().writeStoredText(NEW_TASK_SLOT, text);
  }
  /** The new task's prompt is in the task's own note now, or no task was made. */
  const dropNewTaskPrompt = () => options.drafts().writeStoredText(NEW_TASK_SLOT, "");

  /** A listed task with no prompt and no draft takes the prompt kept while its conversation was made. */
  function claimNewTaskPrompt(sessionId: string) {
    const drafts = options.drafts();
    const kept = drafts.storedText(NEW_TASK_SLOT);
    if (kept.trim() === "" || drafts.storedText(sessionId) !== "") return;
    drafts.writeStoredText(sessionId, kept);
    dropNewTaskPrompt();
    if (drafts.isShown(slotFor(sessionId)) && drafts.isEmpty())
      drafts.setContent({ nodes: textToNodes(kept), attachments: [] });
  }

  // The tasks whose first send never went through are in the list whether the engine lists them or not.
  createEffect(
    on(options.client, (engine) => {
      if (!engine) return;
      for (const task of readUnsentTasks(storage)) {
        if (!failedFirstSends().has(task.id)) continue;
        options.sessionStore.upsertOptimisticSession(unsentTaskRecord(task));
        // Named as a new task (not by its id) until a send in it gives it a title.
        options.titles?.markPendingTitle?.(task.id);
      }
    }),
  );
  // A listed task that holds no prompt at all is a new task whose first send never reached the
  // engine, also when the page's own note of it was lost (the program ended right after the
  // engine made the conversation): it is kept as such, named as a new task and with its composer,
  // rather than shown as a blank conversation named by its id that nothing can be typed into.
  createEffect(
    on(options.sessionStore.sessions, (sessions) => {
      for (const session of sessions) {
        if (
          session.lastUserMessageAt !== null &&
          failedFirstSends().has(session.id) &&
          !sendingFirstPrompts.has(session.id)
        ) {
          takenFirstPrompt(session.id);
          continue;
        }
        if (session.lastUserMessageAt !== null || session.title !== sessionTitle("", session.id)) continue;
        if (failedFirstSends().has(session.id)) continue;
        claimNewTaskPrompt(session.id);
        markFailedFirstSend(session.id, true);
        options.titles?.markPendingTitle?.(session.id);
      }
    }),
  );

  return {
    /** The session's first send failed and nothing was sent since. */
    failed: (sessionId: string) => failedFirstSends().has(sessionId),
    markFailedFirstSend,
    keepNewTaskPrompt,
    dropNewTaskPrompt,
    /** The session's first prompt is on its way (`on`) or returned. */
    setSending(sessionId: string, on: boolean) {
      if (on) sendingFirstPrompts.add(sessionId);
      else sendingFirstPrompts.delete(sessionId);
    },
  };
}
