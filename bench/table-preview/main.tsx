// The preview bench page, one measurement per load (the mode in the address):
// - table: the CSV preview opens the served CSV; the longest gap between two frames while it loads
//   and shows, and the longest task the browser reports.
// - page-thread: the same bytes parsed on the page thread with the same parsing code (what a preview
//   without its worker would block), measured the same way.
// - pdf: the PDF preview opens the served PDF and is scrolled through every page; the canvas pixels
//   alive are summed after each step.
// Files are served by run.mjs and reach the previews through a stand-in of the shell's bridge.
// The result goes into the page title for run.mjs to read.
import "../../web/src/shell/styles.css";
import { render } from "solid-js/web";
import { PdfPreview } from "../../web/src/artifacts/previewers/PdfPreview";
import { TablePreview } from "../../web/src/artifacts/previewers/TablePreview";
import type { LoadResult } from "../../web/src/artifacts/previewers/scale";

const params = new URLSearchParams(location.search);
const mode = params.get("mode") ?? "table";
const path = params.get("path") ?? "/bench.csv";

const served = (file: string) => `/data${file}`;
/**
 * The file's bytes, fetched before the measuring starts: the shell's bridge hands a previewer
 * bytes it read natively, so the stand-in's own transport is kept out of the figures.
 */
const prefetched = new Map<string, Uint8Array>();
async function prefetch(file: string) {
  const response = await fetch(served(file));
  if (!response.ok) throw new Error(`the bench server has no ${file}`);
  prefetched.set(file, new Uint8Array(await response.arrayBuffer()));
}
/** When the previewer got the file's bytes (to place the longest blocked frame among the steps). */
let readAt = 0;

window.__VELQUOR_BRIDGE__ = {
  async invoke(name: string, args?: unknown) {
    const file = (args as { path?: string } | undefined)?.path ?? "";
    const bytes = prefetched.get(file);
    if (!bytes) throw new Error("No such file or directory");
    if (name === "plugin:fs|stat")
      return {
        isFile: true,
        isDirectory: false,
        isSymlink: false,
        size: bytes.byteLength,
        mtime: 0,
        atime: 0,
        ctime: 0,
        readonly: true,
      };
    if (name === "plugin:fs|read_file") {
      // Handed over once: each bench page opens its file a single time.
      prefetched.delete(file);
      readAt = performance.now();
      return bytes;
    }
    throw new Error(`the bench page does not answer ${name}`);
  },
  listen: async () => () => {},
};

const LAST_ROW = "最后一行";

/** The element of the preview that scrolls its content. */
const scrolling = (root: HTMLElement) =>
  [...root.querySelectorAll<HTMLElement>("*")].find((element) => element.scrollHeight > element.clientHeight + 100);

const nextFrame = () => new Promise<number>((resolve) => requestAnimationFrame((now) => resolve(now)));
const frames = async (count: number) => {
  for (let i = 0; i < count; i++) await nextFrame();
};

/** The longest gap between two animation frames, and the longest task, from now until stopped. */
function blockedFrames() {
  let longestGap = 0;
  let longestGapEnd = 0;
  let longestTask = 0;
  let last = performance.now();
  const since = last;
  let running = true;
  const tick = (now: number) => {
    if (now - last > longestGap) {
      longestGap = now - last;
      longestGapEnd = now - since;
    }
    last = now;
    if (running) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  let observer: PerformanceObserver | null = null;
  try {
    observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) longestTask = Math.max(longestTask, entry.duration);
    });
    observer.observe({ type: "longtask", buffered: false });
  } catch {
    observer = null;
  }
  return () => {
    running = false;
    observer?.disconnect();
    return { longestFrameGapMs: longestGap, longestGapEndedAtMs: longestGapEnd, longestTaskMs: longestTask };
  };
}

function previewer(root: HTMLElement, kind: "table" | "pdf"): Promise<LoadResult> {
  return new Promise((resolve) => {
    const props = {
      path,
      reloadKey: 0,
      scale: "fit" as const,
      focused: true,
      errorView: () => <p>无法预览</p>,
      loadingView: () => <p>加载中...</p>,
      onResult: resolve,
    };
    render(() => (kind === "table" ? <TablePreview {...props} kind="csv" /> : <PdfPreview {...props} />), root);
  });
}

async function table(root: HTMLElement) {
  await prefetch(path);
  await frames(10);
  const stop = blockedFrames();
  const start = performance.now();
  const result = await previewer(root, "table");
  if (result !== true) throw new Error(`the table preview answered ${result}`);
  const resultMs = performance.now() - start;
  await frames(10);
  const shownMs = performance.now() - start;
  // The reader goes to the last row (run.mjs made it the only one with this text).
  const scroller = scrolling(root);
  if (scroller) scroller.scrollTop = scroller.scrollHeight;
  await frames(10);
  const readMs = readAt - start;
  return { ...stop(), readMs, resultMs, shownMs, lastRowShown: root.textContent?.includes(LAST_ROW) ?? false };
}

async function pageThread() {
  await prefetch(path);
  const { parseTablePreview } = await import("../../web/src/artifacts/previewers/table-parse");
  await frames(10);
  const stop = blockedFrames();
  const start = performance.now();
  const bytes = prefetched.get(path) ?? new Uint8Array();
  const rows = parseTablePreview(bytes, "csv").rows("").length;
  await frames(10);
  return { ...stop(), shownMs: performance.now() - start, rows };
}

function canvasBytes(root: HTMLElement) {
  let pixels = 0;
  const canvases = root.querySelectorAll("canvas");
  for (const canvas of canvases) pixels += canvas.width * canvas.height;
  return { count: canvases.length, bytes: pixels * 4 };
}

async function pdf(root: HTMLElement) {
  await prefetch(path);
  const result = await previewer(root, "pdf");
  if (result !== true) throw new Error(`the PDF preview answered ${result}`);
  const pages = [...root.querySelectorAll<HTMLElement>("[role=img]")];
  const scroller = scrolling(root);
  if (!scroller || pages.length === 0) throw new Error("the PDF preview shows no pages");
  const drawn = async (page: HTMLElement) => {
    for (let i = 0; i < 600 && !page.querySelector("canvas"); i++) await frames(1);
    return page.querySelector("canvas");
  };
  const first = await drawn(pages[0]!);
  if (!first) throw new Error("the first page was never drawn");
  const onePage = first.width * first.height * 4;
  let peak = canvasBytes(root);
  const drawnPages = new Set<number>();
  const step = Math.round(scroller.clientHeight / 2);
  const start = performance.now();
  while (scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 1) {
    scroller.scrollTop += step;
    await frames(3);
    pages.forEach((page, index) => page.querySelector("canvas") && drawnPages.add(index));
    const now = canvasBytes(root);
    if (now.bytes > peak.bytes) peak = now;
  }
  const last = await drawn(pages[pages.length - 1]!);
  pages.forEach((page, index) => page.querySelector("canvas") && drawnPages.add(index));
  const scrollMs = performance.now() - start;
  return {
    pages: pages.length,
    pagesDrawn: drawnPages.size,
    lastPageDrawn: last !== null,
    onePageBytes: onePage,
    peakCanvases: peak.count,
    peakBytes: peak.bytes,
    allPagesBytes: onePage * pages.length,
    scrollMs,
  };
}

async function main() {
  const root = document.getElementById("root")!;
  const result = mode === "pdf" ? await pdf(root) : mode === "page-thread" ? await pageThread() : await table(root);
  document.title = `DONE ${JSON.stringify({ mode, ...result })}`;
}

main().catch((error) => {
  document.title = `FAILED ${String(error)}`;
});
