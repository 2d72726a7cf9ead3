// Answers to the engine's requests go one at a time, in the order given; one that arrives while
// another is on its way waits for it instead of being dropped. Owned by the session store, whose
// end drops the queue with it.
import { createSignal } from "solid-js";

export function createAnswerQueue() {
  let chain: Promise<unknown> = Promise.resolve();
  let inFlight = 0;
  const [busy, setBusy] = createSignal(false);

  function enqueue<T>(run: () => Promise<T>): Promise<T> {
    inFlight += 1;
    setBusy(true);
    const next = chain.then(run).finally(() => {
      inFlight -= 1;
      if (inFlight === 0) setBusy(false);
    });
    chain = next.catch(() => {});
    return next;
  }

  return {
    enqueue,
    /** Whether an answer is queued or on its way. */
    busy,
  };
}
