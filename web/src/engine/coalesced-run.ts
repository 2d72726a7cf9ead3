// One run at a time of a task that reads a whole state again (the session listing): a request
// made while a run is under way is answered by one more run after it, which every request made
// meanwhile shares. So a request always sees a run that started after it, and a burst of
// requests costs at most two runs.

/**
 * Wraps `run` (which reports its own failures) for a key, such as the engine client it reads
 * from. A request for another key than the running one starts at once and drops what was queued
 * for the older key (whose requests then settle without a run of their own); what the older run
 * finds is the run's own to drop.
 */
export function createCoalescedRun<K>(run: (key: K) => Promise<void>): (key: K) => Promise<void> {
  let running: { key: K; promise: Promise<void> } | null = null;
  let queued: { key: K; promise: Promise<void> } | null = null;

  const start = (key: K): Promise<void> => {
    const promise: Promise<void> = run(key)
      .catch(() => {})
      .finally(() => {
        if (running?.promise === promise) running = null;
      });
    running = { key, promise };
    return promise;
  };

  return (key: K) => {
    if (!running || running.key !== key) {
      // A request for another key supersedes what was queued for the old one.
      queued = null;
      return start(key);
    }
    if (!queued) {
      const entry: { key: K; promise: Promise<void> } = {
        key,
        promise: running.promise.then(() => {
          if (queued !== entry) return;
          queued = null;
          // A run of this key that began in between started after every request of this entry.
          return running?.key === key ? running.promise : start(key);
        }),
      };
      queued = entry;
    }
    return queued.promise;
  };
}
