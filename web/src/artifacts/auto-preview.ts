// Which announced output files open by themselves: those of the shown task's running round as
// their blocks complete, and the last round's of a task that finished while it was not shown.
// A history that is merely opened never previews anything.
import type { ConversationMessage } from "../engine/message-model";
import { allArtifactReferences, artifactReferencesSinceLastUserMessage } from "./artifact-references";

/** `previewable` leaves out what must not open as a preview (a folder announced as output). */
export function createAutoPreview(
  preview: (sessionId: string, paths: string[]) => void,
  previewable?: (path: string) => Promise<boolean>,
) {
  const pending = new Set<string>();
  const seen = new Map<string, Set<string>>();

  const loaded = (sessionId: string | null, messages: readonly ConversationMessage[]) =>
    Boolean(sessionId) && messages.length > 0 && messages.every((m) => m.info.sessionID === sessionId);

  return {
    /** A round ended for `sessionId`; `shownId` and `messages` are what the view shows now. */
    roundCompleted(sessionId: string, shownId: string | null, messages: readonly ConversationMessage[]) {
      if (sessionId !== shownId || !loaded(shownId, messages)) pending.add(sessionId);
    },
    /** Runs on every change of the shown task or its messages. */
    update(shownId: string | null, messages: readonly ConversationMessage[]) {
      if (!shownId || !loaded(shownId, messages)) return;
      const references = allArtifactReferences(messages);
      const known = seen.get(shownId);
      let fresh: string[] = [];
      if (pending.has(shownId)) {
        pending.delete(shownId);
        fresh = artifactReferencesSinceLastUserMessage(messages)
          .filter((reference) => !known?.has(reference.id))
          .map((reference) => reference.path);
        seen.set(shownId, new Set([...(known ?? []), ...references.map((r) => r.id)]));
      } else if (!known) {
        seen.set(shownId, new Set(references.map((r) => r.id)));
      } else {
        for (const reference of references) {
          if (known.has(reference.id)) continue;
          known.add(reference.id);
          fresh.push(reference.path);
        }
      }
      if (fresh.length === 0) return;
      if (!previewable) {
        preview(shownId, fresh);
        return;
      }
      const shown = shownId;
      void Promise.all(fresh.map((path) => previewable(path).catch(() => true))).then((keep) => {
        const kept = fresh.filter((_, index) => keep[index]);
        if (kept.length > 0) preview(shown, kept);
      });
    },
    forget(sessionId: string) {
      pending.delete(sessionId);
      seen.delete(sessionId);
    },
    resetAll() {
      pending.clear();
      seen.clear();
    },
  };
}
