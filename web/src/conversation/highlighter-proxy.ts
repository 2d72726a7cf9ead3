// The highlighter as the page holds it: each call is a message to the highlighter's worker and
// its answer. The page keeps only this small module; the highlighter package stays in the worker.
import type { CodeHighlighter } from "./highlighter-loader";
import type { HighlighterAnswer, HighlighterRequest } from "./highlighter-worker";

export type HighlighterWorkerFactory = () => Worker;

const startHighlighterWorker: HighlighterWorkerFactory = () =>
  new Worker(new URL("./highlighter-worker.ts", import.meta.url), { type: "module" });

/** A request before it is numbered. */
type Request = HighlighterRequest extends infer R ? (R extends unknown ? Omit<R, "id"> : never) : never;

/**
 * Starts a worker and creates the highlighter in it. When the creation fails the worker is
 * stopped and the failure passed on; a worker that stops later fails every call then waiting
 * and every call after.
 */
export async function workerHighlighter(
  start: HighlighterWorkerFactory = startHighlighterWorker,
): Promise<CodeHighlighter> {
  const worker = start();
  let nextId = 0;
  let stopped: Error | null = null;
  const pending = new Map<number, { resolve(value: unknown): void; reject(error: Error): void }>();
  const stop = (reason: Error) => {
    if (stopped) return;
    stopped = reason;
    worker.terminate();
    for (const call of pending.values()) call.reject(reason);
    pending.clear();
  };
  worker.onerror = () => stop(new Error("Highlighter worker stopped"));
  worker.onmessageerror = () => stop(new Error("Highlighter worker stopped"));
  worker.onmessage = (event: MessageEvent<HighlighterAnswer>) => {
    const answer = event.data;
    const call = typeof answer?.id === "number" ? pending.get(answer.id) : undefined;
    if (!call) return;
    pending.delete(answer.id);
    if (answer.type === "done") call.resolve(answer.value);
    else call.reject(new Error(answer.message));
  };
  const ask = (request: Request) =>
    new Promise<unknown>((resolve, reject) => {
      if (stopped) return reject(stopped);
      const id = nextId++;
      pending.set(id, { resolve, reject });
      worker.postMessage({ ...request, id });
    });

  try {
    await ask({ type: "create" });
  } catch (error) {
    stop(error instanceof Error ? error : new Error("Highlighter worker stopped"));
    throw error;
  }
  return {
    offers: async (language) => (await ask({ type: "offers", language })) === true,
    load: async (language) => {
      await ask({ type: "load", language });
    },
    render: async (code, language) => {
      const html = await ask({ type: "render", code, language });
      if (typeof html !== "string") throw new Error("Unexpected highlighter answer");
      return html;
    },
  };
}
