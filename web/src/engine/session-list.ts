// The session list and its listings: the sessions the engine lists, the ones the page made that
// the engine does not list yet, and the sessions removed while a listing ran. Owned by the
// session store; a listing of an engine that was replaced meanwhile is dropped when it returns.
import { type Accessor, createSignal } from "solid-js";
import { type EngineClient, type SessionRecord, unwrapResult } from "./engine-client";
import { createCoalescedRun } from "./coalesced-run";
import { TEXTS } from "./session-texts";

/**
 * The session list after a listing: the listed sessions in the listing's order, then the known
 * ones the engine does not list yet that the page made (optimistic). A listed session the page
 * already knows keeps the later of the two last-user-message times and of the two update times
 * (each falling back to its creation time), so what the page noted of a send or a turn stays
 * until the engine's listing catches up; a record that comes out equal is kept as it was.
 */
export function mergeListing(
  current: readonly SessionRecord[],
  listed: readonly SessionRecord[],
  optimistic: ReadonlySet<string>,
): SessionRecord[] {
  const known = new Map(current.map((record) => [record.id, record]));
  const listedIds = new Set(listed.map((record) => record.id));
  const merged = listed.map((record) => {
    const old = known.get(record.id);
    if (!old) return record;
    const lastUserMessageAt =
      old.lastUserMessageAt === null
        ? record.lastUserMessageAt
        : record.lastUserMessageAt === null
          ? old.lastUserMessageAt
          : Math.max(old.lastUserMessageAt, record.lastUserMessageAt);
    const updated = Math.max(old.time.updated ?? old.time.created, record.time.updated ?? record.time.created);
    const next = { ...record, lastUserMessageAt, time: { ...record.time, updated } };
    return sameRecord(old, next) ? old : next;
  });
  const kept = current.filter((record) => !listedIds.has(record.id) && optimistic.has(record.id));
  return [...merged, ...kept];
}

function sameRecord(a: SessionRecord, b: SessionRecord): boolean {
  return (
    a.id === b.id &&
    a.directory === b.directory &&
    a.workspacePath === b.workspacePath &&
    a.title === b.title &&
    a.lastUserMessageAt === b.lastUserMessageAt &&
    a.time.created === b.time.created &&
    a.time.updated === b.time.updated
  );
}

export interface SessionListOptions {
  currentClient: () => EngineClient | null;
  selectedSessionId: Accessor<string | null>;
  setSelectedSessionId: (id: string | null) => void;
  onSessionDeleted?: (sessionId: string) => void;
  report: (error: unknown, fallback?: string) => void;
}

export function createSessionList(options: SessionListOptions) {
  const { currentClient } = options;
  // The session list is a plain value, replaced as a whole on every change: the list's readers go
  // through all of it anyway (order, groups), and plain records cost them no tracking per field.
  const [sessionList, setSessionList] = createSignal<readonly SessionRecord[]>([]);
  const [loadedClient, setLoadedClient] = createSignal<unknown>(null);
  const optimistic = new Set<string>();
  // Sessions removed while a listing runs: the listing may still hold them.
  const removedDuringListing = new Set<string>();
  let listingsRunning = 0;

  /** A deleted session leaves the list, the view and whatever the page keeps for it. */
  const removeSession = (sessionId: string) => {
    if (listingsRunning > 0) removedDuringListing.add(sessionId);
    setSessionList((list) => list.filter((s) => s.id !== sessionId));
    if (options.selectedSessionId() === sessionId) options.setSelectedSessionId(null);
    options.onSessionDeleted?.(sessionId);
  };

  /** Changes one session's record: a new record in its place, the others kept as they are. */
  const touchSession = (sessionId: string, changes: (record: SessionRecord) => void) => {
    setSessionList((list) => {
      const index = list.findIndex((record) => record.id === sessionId);
      const old = list[index];
      if (!old) return list;
      const record = { ...old, time: { ...old.time } };
      changes(record);
      const next = list.slice();
      next[index] = record;
      return next;
    });
  };

  /** One listing of `client`'s sessions, merged into the list (below). */
  async function listSessions(client: EngineClient): Promise<void> {
    if (currentClient() !== client) return;
    listingsRunning += 1;
    try {
      const listed = unwrapResult(await client.session.list());
      if (currentClient() !== client) return;
      const fresh = listed.filter((record) => !removedDuringListing.has(record.id));
      for (const record of fresh) optimistic.delete(record.id);
      setSessionList((current) => mergeListing(current, fresh, optimistic));
      setLoadedClient(() => client);
    } catch (error) {
      if (currentClient() === client) options.report(error, TEXTS.listFailed);
    } finally {
      listingsRunning -= 1;
      if (listingsRunning === 0) removedDuringListing.clear();
    }
  }
  const coalescedListing = createCoalescedRun(listSessions);

  /**
   * Lists the sessions again. One listing runs at a time: asked for while one runs, the answer
   * is one more listing after it, shared by everything asked for meanwhile.
   */
  function loadSessions(): Promise<void> {
    const client = currentClient();
    return client ? coalescedListing(client) : Promise.resolve();
  }

  function upsertOptimisticSession(record: SessionRecord) {
    optimistic.add(record.id);
    setSessionList((list) => {
      const index = list.findIndex((s) => s.id === record.id);
      if (index < 0) return [record, ...list];
      const old = list[index] as SessionRecord;
      const lastUserMessageAt = Math.max(old.lastUserMessageAt ?? -Infinity, record.lastUserMessageAt ?? -Infinity);
      const next = list.slice();
      next[index] = { ...record, lastUserMessageAt: Number.isFinite(lastUserMessageAt) ? lastUserMessageAt : null };
      return next;
    });
  }

  return {
    sessions: sessionList,
    setSessions: (sessions: readonly SessionRecord[]) => setSessionList(sessions),
    /** Whether the engine's listing holds the session (a task made on the page is not listed until the engine recorded it). */
    isListed: (sessionId: string) => !optimistic.has(sessionId) && sessionList().some((s) => s.id === sessionId),
    sessionsLoaded: () => loadedClient() !== null && loadedClient() === currentClient(),
    selectedSession: () => sessionList().find((s) => s.id === options.selectedSessionId()) ?? null,
    touchSession,
    removeSession,
    loadSessions,
    upsertOptimisticSession,
  };
}
