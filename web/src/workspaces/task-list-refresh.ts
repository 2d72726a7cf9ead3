// When the task list is read again from the engine after a turn. A send and a turn's events
// change their task's row on the page at once (its times, its status, a new task's row); the
// engine's whole listing is asked for only where it knows more than the page:
// - a task the engine has not listed yet (a new one) once its turn ended, as the engine has
//   recorded it by then (a listing already asked for it since, and still under way, does);
// - once in a while during use: a turn that ends a minute or more after the last listing asked
//   for here, so that whatever the page missed (an event stream that broke) reaches the list.
// The turn ends of a moment share one listing, asked for a little after the first of them.

/** How long after a turn's end its listing is asked for: the turn ends of that moment share it. */
export const TASK_LIST_SETTLE_MS = 1_000;
/** A turn that ends this long after the last listing asked for here has the list read again. */
export const TASK_LIST_RECONCILE_AFTER_MS = 60_000;

export interface TaskListRefreshOptions {
  /** Reads the whole list again (one listing at a time; requests made meanwhile share the next). */
  load: () => Promise<void>;
  /** Whether the engine's listing holds the task already. */
  isListed: (sessionId: string) => boolean;
  now?: () => number;
}

export function createTaskListRefresh(options: TaskListRefreshOptions) {
  const now = options.now ?? Date.now;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let lastAsked = now();
  let disposed = false;
  // The unlisted tasks whose turn ended, for the next listing; those of the listing under way.
  let waiting = new Set<string>();
  let underWay = new Set<string>();

  const askSoon = () => {
    if (timer !== undefined || disposed) return;
    timer = setTimeout(() => {
      timer = undefined;
      lastAsked = now();
      const asked = waiting;
      waiting = new Set();
      underWay = asked;
      void options
        .load()
        .catch(() => {})
        .finally(() => {
          if (underWay === asked) underWay = new Set();
        });
    }, TASK_LIST_SETTLE_MS);
  };

  return {
    /**
     * A turn ended: of `sessionId`, or of every task when the engine went away (a new engine
     * lists the tasks when it connects).
     */
    turnEnded(sessionId?: string) {
      if (sessionId === undefined) return;
      if (!options.isListed(sessionId)) {
        if (underWay.has(sessionId)) return;
        waiting.add(sessionId);
        askSoon();
      } else if (now() - lastAsked >= TASK_LIST_RECONCILE_AFTER_MS) askSoon();
    },
    dispose() {
      disposed = true;
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    },
  };
}
export type TaskListRefresh = ReturnType<typeof createTaskListRefresh>;
