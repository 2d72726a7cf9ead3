// The stall watch: while a turn runs, an engine that has said nothing for a long time is asked
// for its health, and an unhealthy answer is told once per silence. Owned by the session store:
// it watches only while a turn runs on the current engine, and stops with the store.
import { createEffect, onCleanup } from "solid-js";
import { engineHealthText } from "../errors/error-text";
import { type EngineClient, unwrapResult } from "./engine-client";
import type { EngineRecovery } from "./engine-recovery";
import { HEALTH_TIMEOUT_MS, STALL_CHECK_EVERY_MS, STALL_LIMIT_MS, TimeoutError, withTimeout } from "./session-limits";
import { TEXTS } from "./session-texts";

export interface StallWatchOptions {
  currentClient: () => EngineClient | null;
  /** Whether any turn runs now (read in a tracking scope). */
  anyRunning: () => boolean;
  setError: (error: string | null) => void;
  recovery?: Pick<EngineRecovery, "markUnusable">;
  isDisposed: () => boolean;
}

export function createStallWatch(options: StallWatchOptions) {
  let lastWordAt = Date.now();
  let stallTold = false;

  createEffect(() => {
    const client = options.currentClient();
    if (!client || !options.anyRunning()) return;
    lastWordAt = Date.now();
    const timer = setInterval(() => void checkStall(client), STALL_CHECK_EVERY_MS);
    onCleanup(() => clearInterval(timer));
  });

  async function checkStall(client: EngineClient) {
    if (stallTold || Date.now() - lastWordAt < STALL_LIMIT_MS) return;
    stallTold = true;
    let text: string | null;
    try {
      text = engineHealthText(unwrapResult(await withTimeout(client.global.health(), HEALTH_TIMEOUT_MS, "health")));
    } catch (error) {
      text = error instanceof TimeoutError ? TEXTS.busy : TEXTS.healthFailed;
    }
    if (text === null || options.isDisposed() || options.currentClient() !== client) return;
    console.warn("[session] a running turn has had no word from the engine for", STALL_LIMIT_MS, "ms:", text);
    options.setError(text);
    options.recovery?.markUnusable();
  }

  return {
    /** The engine said something: its silence starts again. */
    heard() {
      lastWordAt = Date.now();
      stallTold = false;
    },
  };
}
