// Whether the maker's service was last found away: a request that got no answer at all (no
// connection, a connection cut, or nothing before the HTTP layer's deadline) marks it, and any
// answer of the service clears it. The start-up reads it so that one request that waited out its
// deadline spares the next ones of that start the same wait.
let failure: Error | null = null;

/** A request to the service ended without an answer, with `error`. */
export function noteServiceAway(error: Error): void {
  failure = error;
}

/** The service answered a request (whatever the status). */
export function noteServiceAnswered(): void {
  failure = null;
}

/** The failure of the request that found the service away; null while it is not known away. */
export function serviceAwayFailure(): Error | null {
  return failure;
}

/** Forgets that the service was away, so that the next request asks it (a retry). */
export function forgetServiceAway(): void {
  failure = null;
}
