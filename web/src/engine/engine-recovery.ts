// The one owner of "the engine is gone or wedged": whoever finds the engine unusable (its
// death, a stop it never confirmed, a long silence, a health answer of a session opening)
// marks its client here; whoever needs a working engine asks here, and an unusable one is
// restarted through the engine's lifecycle first, with the task that was shown opened again.
// It is also where the page learns, in one step, that an engine was stopped or replaced: what
// belongs to that engine (its running turns, what the page keeps about its requests) ends there.
import type { Accessor } from "solid-js";
import { type EngineClient, isEngineClient } from "./engine-client";

export interface EngineRecoveryOptions {
  client: Accessor<EngineClient | null | unknown>;
  selectedSessionId: Accessor<string | null>;
  setSelectedSessionId: (id: string | null) => void;
  /**
   * Stops the engine and starts another (the lifecycle; it clears the conversation shown but not
   * the selection); answers the task shown once the new engine is connected.
   */
  restart?: () => Promise<string | null>;
  /** Opens a session again after the engine restarted. */
  reopenSession?: (sessionId: string) => Promise<void>;
}

/** A call given up because its engine was found gone or wedged before it answered. */
export class EngineUnusableError extends Error {
  constructor() {
    super("the engine is gone or wedged");
    this.name = "EngineUnusableError";
  }
}

export function createEngineRecovery(options: EngineRecoveryOptions) {
  let unusableClient: EngineClient | null = null;
  const goneListeners = new Set<() => void>();
  const endListeners = new Set<() => void>();
  // Calls that give up as soon as their engine is found gone or wedged.
  const waiting = new Set<{ engine: EngineClient; giveUp: () => void }>();

  /** Runs `listener` whenever an engine leaves (a stop or a restart); answers its removal. */
  function onEngineGone(listener: () => void): () => void {
    goneListeners.add(listener);
    return () => goneListeners.delete(listener);
  }

  /**
   * Runs `listener` once for each engine found gone or wedged while it is the current one:
   * everything it ran ends then, in one step. Answers its removal.
   */
  function onEngineEnded(listener: () => void): () => void {
    endListeners.add(listener);
    return () => endListeners.delete(listener);
  }

  /** The lifecycle stopped the engine (to stop, or to start another): whatever was its ends now. */
  function engineGone() {
    for (const listener of Array.from(goneListeners)) {
      try {
        listener();
      } catch (error) {
        console.error("[engine] ending what the gone engine left failed", error);
      }
    }
  }

  const client = (): EngineClient | null => {
    const value = options.client();
    return isEngineClient(value) ? value : null;
  };

  /**
   * The current engine went away or stopped answering: what it ran ends now, and the next call
   * that needs it restarts it. Whoever found it so tells the person why, where there is reason to.
   */
  function markUnusable() {
    const engine = client();
    const newly = engine !== null && engine !== unusableClient;
    unusableClient = engine;
    if (newly) {
      for (const listener of Array.from(endListeners)) {
        try {
          listener();
        } catch (error) {
          console.error("[engine] ending what the wedged engine ran failed", error);
        }
      }
    }
    for (const entry of Array.from(waiting)) {
      if (entry.engine !== unusableClient) continue;
      waiting.delete(entry);
      entry.giveUp();
    }
  }

  /**
   * The outcome of `call` on `engine`; should that engine be found gone or wedged before it
   * answers (a stop it never confirmed), an EngineUnusableError at once: the call on a wedged
   * engine may never come back, and whoever waits on it would wait for ever.
   */
  function whileUsable<T>(engine: EngineClient, call: Promise<T>): Promise<T> {
    if (engine === unusableClient) return Promise.reject(new EngineUnusableError());
    let entry: { engine: EngineClient; giveUp: () => void } | null = null;
    const givenUp = new Promise<never>((_resolve, reject) => {
      entry = { engine, giveUp: () => reject(new EngineUnusableError()) };
      waiting.add(entry);
    });
    return Promise.race([call, givenUp]).finally(() => {
      if (entry) waiting.delete(entry);
    });
  }

  /** The current engine is known to be gone or wedged. */
  function isUnusable(): boolean {
    const current = client();
    return current !== null && current === unusableClient;
  }

  /**
   * A client of a working engine: the current one, or, when that one is unusable, the one of an
   * engine started again, with the task the person looks at opened again (they may have moved
   * while the old engine was stopped). Null when there is no engine, when it did not come
   * back (the lifecycle shows why), or when the person is no longer where they asked from.
   */
  async function usableClient(): Promise<EngineClient | null> {
    const current = client();
    if (!current || current !== unusableClient || !options.restart) return current;
    const asked = options.selectedSessionId();
    console.info("[engine] restarting an engine that is gone or wedged");
    const shown = await options.restart();
    const engine = client();
    if (!engine || engine === unusableClient) return null;
    unusableClient = null;
    // A task opened since the new engine was connected is open already.
    const selected = options.selectedSessionId();
    if (shown && (selected === null || selected === shown)) {
      options.setSelectedSessionId(shown);
      await options.reopenSession?.(shown).catch((e: unknown) => console.warn("[engine] reopening the task failed", e));
    }
    return options.selectedSessionId() === asked ? engine : null;
  }

  return { markUnusable, isUnusable, usableClient, whileUsable, onEngineGone, onEngineEnded, engineGone };
}

export type EngineRecovery = ReturnType<typeof createEngineRecovery>;
