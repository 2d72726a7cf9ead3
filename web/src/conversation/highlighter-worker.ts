// The highlighter's worker: creates the highlighter and highlights code for the page, so that
// neither creating it, compiling a grammar on its first use nor tokenising holds the page thread.
import type { CodeHighlighter } from "./highlighter-loader";

export type HighlighterRequest =
  | { id: number; type: "create" }
  | { id: number; type: "offers"; language: string }
  | { id: number; type: "load"; language: string }
  | { id: number; type: "render"; code: string; language: string };
export type HighlighterAnswer =
  { id: number; type: "done"; value?: boolean | string } | { id: number; type: "error"; message: string };

// The highlighter is loaded apart from this entry script: the grammars share code with it, and an
// entry script imported again by a grammar would run a second time in some engines, with a new
// handler that has no highlighter.
const loadHighlighter = async () => (await import("./highlighter-loader")).createCodeHighlighter();

/**
 * Answers the page's requests; separate from the worker's global scope so that it can be tested.
 * `create` comes first and is asked once per worker: the page starts a new worker to try again.
 */
export function createHighlighterWorkerHandler(
  post: (answer: HighlighterAnswer) => void,
  create: () => Promise<CodeHighlighter> = loadHighlighter,
) {
  let highlighter: Promise<CodeHighlighter> | null = null;
  return async (request: HighlighterRequest) => {
    const { id } = request;
    try {
      if (request.type === "create") {
        highlighter ??= create();
        await highlighter;
        post({ id, type: "done" });
        return;
      }
      if (!highlighter) throw new Error("The highlighter has not been created");
      const ready = await highlighter;
      if (request.type === "offers") post({ id, type: "done", value: await ready.offers(request.language) });
      else if (request.type === "load") {
        await ready.load(request.language);
        post({ id, type: "done" });
      } else post({ id, type: "done", value: await ready.render(request.code, request.language) });
    } catch (error) {
      post({
        id,
        type: "error",
        message: error instanceof Error && error.message ? error.message : "Highlighting failed",
      });
    }
  };
}

// Inside a worker: answer the page's messages.
const scope = globalThis as unknown as {
  WorkerGlobalScope?: unknown;
  postMessage(message: unknown): void;
  onmessage: ((event: MessageEvent<HighlighterRequest>) => void) | null;
};
if (typeof scope.WorkerGlobalScope !== "undefined") {
  const handle = createHighlighterWorkerHandler((answer) => scope.postMessage(answer));
  scope.onmessage = (event) => void handle(event.data);
}
