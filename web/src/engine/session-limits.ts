// How long the session store waits on the engine, and the wait itself.

export const HEALTH_TIMEOUT_MS = 3000;
export const HISTORY_TIMEOUT_MS = 12000;
/** How many times an opened session's history is read while its messages keep arriving meanwhile. */
export const HISTORY_READS = 3;
export const TODO_TIMEOUT_MS = 8000;
export const PERMISSION_LIST_TIMEOUT_MS = 6000;
/** How long a running turn may go without any word from the engine before the engine's health is asked. */
export const STALL_LIMIT_MS = 90_000;
export const STALL_CHECK_EVERY_MS = 15_000;

export class TimeoutError extends Error {}

/** The value of a promise, or a failure "Timed out waiting for <label>" after `ms`. */
export function withTimeout<T>(promise: Promise<T>, ms: number, label: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new TimeoutError(`Timed out waiting for ${label}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}
