// The sessions whose reply the page expects, and how many turns each has seen end: a turn that
// ends while its send is still awaiting the engine must not leave the session waiting. Owned by
// the prompt store; each expectation ends with its session's turn end, all at once with the engine.
import { createSignal } from "solid-js";

/** The set with or without `id`: the same set when nothing changes. */
export function withMember(ids: ReadonlySet<string>, id: string, present: boolean): ReadonlySet<string> {
  if (ids.has(id) === present) return ids;
  const next = new Set(ids);
  if (present) next.add(id);
  else next.delete(id);
  return next;
}

export function createReplyWatch() {
  const [generatingIds, setGeneratingIds] = createSignal<ReadonlySet<string>>(new Set());
  const turnEnds = new Map<string, number>();
  // Ends of every turn at once (the engine went away) count for each session.
  let everyTurnEnds = 0;
  const turnEndWaiters = new Set<(sessionId: string | undefined) => void>();

  return {
    isGenerating: (sessionId: string) => generatingIds().has(sessionId),
    setGenerating: (sessionId: string, generating: boolean) =>
      setGeneratingIds((ids) => withMember(ids, sessionId, generating)),
    /** How many turn ends the session has seen. */
    turnEndsOf: (sessionId: string) => (turnEnds.get(sessionId) ?? 0) + everyTurnEnds,
    /** Counts a turn end the page decided itself (the engine never told it). */
    countTurnEnd: (sessionId: string) => void turnEnds.set(sessionId, (turnEnds.get(sessionId) ?? 0) + 1),
    /** Resolves at the next turn end the page hears of: its session, or undefined when every turn ended. */
    nextTurnEnd: () => new Promise<string | undefined>((resolve) => turnEndWaiters.add(resolve)),
    /** A turn of the session ended; without a session every expected reply is given up. */
    turnEnded(sessionId?: string) {
      if (sessionId === undefined) {
        everyTurnEnds += 1;
        setGeneratingIds(new Set<string>());
      } else {
        turnEnds.set(sessionId, (turnEnds.get(sessionId) ?? 0) + 1);
        setGeneratingIds((ids) => withMember(ids, sessionId, false));
      }
      const waiters = Array.from(turnEndWaiters);
      turnEndWaiters.clear();
      for (const resolve of waiters) resolve(sessionId);
    },
  };
}
