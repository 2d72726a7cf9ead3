import { afterEach, describe, expect, it, vi } from "vitest";
import { highlightLater, resetHighlighterForTesting } from "./highlight";
import { type CodeHighlighter, createCodeHighlighter } from "./highlighter-loader";
import { workerHighlighter } from "./highlighter-proxy";
import { createHighlighterWorkerHandler, type HighlighterRequest } from "./highlighter-worker";

/** The highlighter's worker run in this thread; messages are copied as between threads. */
function inProcessWorker(create?: () => Promise<CodeHighlighter>) {
  const worker = {
    terminated: false,
    onmessage: null as ((event: MessageEvent) => void) | null,
    onerror: null as (() => void) | null,
    onmessageerror: null as (() => void) | null,
    postMessage(request: HighlighterRequest) {
      if (!worker.terminated) void handle(structuredClone(request));
    },
    terminate: vi.fn(() => {
      worker.terminated = true;
    }),
  };
  const handle = createHighlighterWorkerHandler((answer) => {
    if (!worker.terminated) worker.onmessage?.({ data: structuredClone(answer) } as MessageEvent);
  }, create);
  return worker;
}

const asWorker = (worker: ReturnType<typeof inProcessWorker>) => () => worker as unknown as Worker;

/** Highlights through the page's highlighter state and answers the HTML written into the block. */
const highlighted = (code: string, language: string) =>
  new Promise<string>((resolve) => {
    const now = highlightLater(code, language, resolve);
    if (now !== null) resolve(now);
  });

afterEach(() => resetHighlighterForTesting());

describe("highlighter worker", () => {
  it("highlights with the real highlighter, both themes on each token, loading grammars on first need", async () => {
    // No limit on the time per line: the first line compiles the grammar's expressions, which on a
    // busy machine takes longer than the program's limit, after which the line would stay plain.
    const unlimited = () => createCodeHighlighter({ lineTimeLimitMs: 0 });
    resetHighlighterForTesting(() => workerHighlighter(asWorker(inProcessWorker(unlimited))));
    const typescript = document.createElement("code");
    typescript.innerHTML = await highlighted("const answer: number = 42;", "typescript");
    expect(typescript.textContent).toBe("const answer: number = 42;");
    const spans = [...typescript.querySelectorAll("span[style]")];
    expect(new Set(spans.map((span) => span.getAttribute("style"))).size).toBeGreaterThan(2);
    expect(
      spans.every((span) => /color:#[0-9a-f]{6};--shiki-dark:#[0-9a-f]{6}/i.test(span.getAttribute("style") ?? "")),
    ).toBe(true);
    // A grammar outside the preloaded ones is loaded in the worker; an unknown language is plain.
    expect(await highlighted('main = putStrLn "hi"', "haskell")).toMatch(/--shiki-dark/);
    const unknown = document.createElement("code");
    unknown.innerHTML = await highlighted("x <- y", "klingon");
    expect(unknown.textContent).toBe("x <- y");
    expect(unknown.querySelector("span[style]")).toBeNull();
  }, 30_000);

  it("draws plain identifiers at a contrast of at least 4.5:1 on the block's background", async () => {
    const html = await (await createCodeHighlighter({ lineTimeLimitMs: 0 })).render(
      "let total = price * count; // sum",
      "typescript",
    );
    const block = document.createElement("div");
    block.innerHTML = html;
    const background = /background-color:(#[0-9a-f]{6})/i.exec(block.querySelector("pre")?.getAttribute("style") ?? "");
    expect(background?.[1]?.toLowerCase()).toBe("#fafafa");
    const colourOf = (text: string) =>
      /(?:^|;)color:(#[0-9a-f]{6})/i.exec(
        [...block.querySelectorAll("span[style]")]
          .find((span) => span.textContent?.trim() === text)
          ?.getAttribute("style") ?? "",
      )?.[1];
    for (const text of ["total", "price", "count", "// sum"]) {
      const colour = colourOf(text);
      expect(colour, text).toBeDefined();
      expect(contrast(colour ?? "", "#fafafa"), text).toBeGreaterThanOrEqual(4.5);
    }
  }, 30_000);

  it("stops a worker that cannot create the highlighter and passes the failure on", async () => {
    const worker = inProcessWorker(() => Promise.reject(new Error("chunk failed")));
    await expect(workerHighlighter(asWorker(worker))).rejects.toThrow("chunk failed");
    expect(worker.terminate).toHaveBeenCalled();
  });

  it("fails the calls waiting on a worker that stops, and every later call", async () => {
    const waiting: CodeHighlighter = {
      offers: async () => true,
      load: async () => {},
      render: () => new Promise(() => {}),
    };
    const worker = inProcessWorker(async () => waiting);
    const highlighter = await workerHighlighter(asWorker(worker));
    const render = highlighter.render("x", "text");
    worker.onerror?.();
    await expect(render).rejects.toThrow("Highlighter worker stopped");
    await expect(highlighter.offers("text")).rejects.toThrow("Highlighter worker stopped");
    expect(worker.terminate).toHaveBeenCalled();
  });
});

/** The contrast ratio of two colours (#rrggbb), as the accessibility guidelines define it. */
function contrast(one: string, other: string): number {
  const luminance = (hex: string) => {
    const linear = (at: number) => {
      const c = Number.parseInt(hex.slice(at, at + 2), 16) / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * linear(1) + 0.7152 * linear(3) + 0.0722 * linear(5);
  };
  const [a, b] = [luminance(one), luminance(other)];
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}
