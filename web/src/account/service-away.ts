// Whether the maker's service was last found away: a request that got no answer at all (no
// connection, a connection cut, a certificate that cannot be trusted, or nothing before the
// HTTP layer's deadline) marks it, and any answer of the service clears it. The start-up reads it
// so that one request that waited out its deadline spares the next ones of that start the same
// wait; the views read it to say why the service cannot be reached, for as long as that lasts.
import { createSignal } from "solid-js";

/**
 * A request that never reached the service because the server showed a certificate that could
 * not be verified (an intercepting relay, a wrong clock): not an ApiError, like any other
 * connection failure, but told apart so that the page can say so.
 */
export class UntrustedConnectionError extends Error {
  override readonly name = "UntrustedConnectionError";
}

export const UNTRUSTED_CONNECTION_TEXT = "无法建立安全连接";

const [failure, setFailure] = createSignal<Error | null>(null);

/** A request to the service ended without an answer, with `error`. */
export function noteServiceAway(error: Error): void {
  setFailure(() => error);
}

/** The service answered a request (whatever the status). */
export function noteServiceAnswered(): void {
  setFailure(null);
}

/** The failure of the request that found the service away; null while it is not known away. Reactive. */
export function serviceAwayFailure(): Error | null {
  return failure();
}

/** Whether the service was last reached only through a certificate that cannot be trusted. Reactive. */
export function connectionUntrusted(): boolean {
  return failure() instanceof UntrustedConnectionError;
}

/** Forgets that the service was away, so that the next request asks it (a retry). */
export function forgetServiceAway(): void {
  setFailure(null);
}
