// The turn ledger: each session's run status, the turns that already ended, and who is told when
// a turn ends. Owned by the session store; the engine's end (`endEngine`) ends every turn it ran
// in one call, and a new connection clears the ledger.
import { createStore, reconcile } from "solid-js/store";
import type { EngineClient } from "./engine-client";

export type SessionRunStatus = "running" | "idle";

const turnKey = (sessionId: string, turnId?: string) => `${sessionId}\u0000${turnId ?? ""}`;

export interface TurnLedgerOptions {
  /** Called when a session's status becomes idle, before the round callbacks run. */
  onIdle: (sessionId: string) => void;
}

export function createTurnLedger(options: TurnLedgerOptions) {
  const [statuses, setStatuses] = createStore<Record<string, SessionRunStatus>>({});
  let lastStatuses: Record<string, SessionRunStatus> = {};
  const roundCallbacks = new Set<(sessionId: string) => void>();
  // Called with a session id when that session's turn ended, without one when every turn ended.
  let onSessionIdle: ((sessionId?: string) => void) | undefined;
  // The engine whose end was taken in: it ends once, whoever finds it gone first.
  let endedEngine: EngineClient | null = null;
  // Turns that already ended, so that a second end of the same turn adds nothing.
  const endedTurns = new Set<string>();

  const setStatus = (sessionId: string, status: SessionRunStatus) => {
    setStatuses(sessionId, status);
    // However a turn ends, nothing in it still says it is running.
    if (status === "idle") options.onIdle(sessionId);
    const previous = lastStatuses[sessionId];
    lastStatuses = { ...lastStatuses, [sessionId]: status };
    if (previous === "running" && status === "idle") {
      for (const callback of Array.from(roundCallbacks)) {
        try {
          callback(sessionId);
        } catch (error) {
          console.error("[session] round completion callback failed", error);
        }
      }
    }
  };

  return {
    statuses: () => statuses,
    setStatus,
    /** The sessions whose turn runs now. */
    running: () => Object.keys(statuses).filter((sessionId) => statuses[sessionId] === "running"),
    /** Whether any turn runs now. */
    anyRunning: () => Object.values(statuses).some((status) => status === "running"),
    /** Takes in the end of a turn: false when that turn (named by `turnId`) already ended. */
    endTurn(sessionId: string, turnId: string | undefined): boolean {
      if (turnId) {
        const key = turnKey(sessionId, turnId);
        if (endedTurns.has(key)) return false;
        endedTurns.add(key);
      }
      return true;
    },
    /** Tells that a session's turn ended (every turn without a session). */
    turnEnded(sessionId?: string) {
      try {
        onSessionIdle?.(sessionId);
      } catch (error) {
        console.error("[session] turn end callback failed", error);
      }
    },
    /** Takes in the end of `engine`: false when its end was already taken in. */
    claimEngineEnd(engine: EngineClient | null): boolean {
      if (engine !== null && engine === endedEngine) return false;
      endedEngine = engine;
      return true;
    },
    onRoundCompleted(callback: (sessionId: string) => void): () => void {
      roundCallbacks.add(callback);
      return () => roundCallbacks.delete(callback);
    },
    setOnSessionIdle(callback: ((sessionId?: string) => void) | undefined) {
      onSessionIdle = callback;
    },
    /** Forgets every status and ended turn (engine stop and every new connection). */
    clear() {
      setStatuses(reconcile({}));
      lastStatuses = {};
      endedTurns.clear();
    },
  };
}
