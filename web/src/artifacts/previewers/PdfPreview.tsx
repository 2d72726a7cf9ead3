// PDF files: the renderer loads on first use, every page's size is read up front so the scroll
// length is right at once, and pages are drawn lazily by PdfPages.
import { createEffect, createSignal, type JSX, on, onCleanup, onMount, Show } from "solid-js";
import { files } from "../../shell/native";
import { PdfPages, type PdfDocumentLike } from "./PdfPages";
import {
  fitPercent,
  outputScale,
  PAGE_PADDING,
  type PageSize,
  pageColumn,
  pdfScale,
  readPageSizes,
  widestPage,
} from "./pdf-layout";
import { offsetOf, type Place, placeAt } from "./zoom-place";
import type { PreviewerProps } from "./scale";
import { previewLoads } from "./preview-load";

async function loadRenderer() {
  const [pdfjs, worker] = await Promise.all([import("pdfjs-dist"), import("pdfjs-dist/build/pdf.worker.min.mjs?url")]);
  pdfjs.GlobalWorkerOptions.workerSrc = worker.default;
  return pdfjs;
}

export function PdfPreview(props: PreviewerProps): JSX.Element {
  let scroller!: HTMLDivElement;
  const loads = previewLoads(props);
  const [state, setState] = createSignal<"loading" | "ready" | "failed">("loading");
  const [document, setDocument] = createSignal<PdfDocumentLike | null>(null);
  const [sizes, setSizes] = createSignal<PageSize[]>([]);
  const [width, setWidth] = createSignal(0);
  const [ratio, setRatio] = createSignal(outputScale(window.devicePixelRatio));
  let destroy: (() => void) | null = null;
  onCleanup(() => destroy?.());
  onMount(() => {
    const measure = () => {
      setWidth(scroller.clientWidth);
      setRatio(outputScale(window.devicePixelRatio));
    };
    measure();
    if (typeof ResizeObserver !== "undefined") {
      const observer = new ResizeObserver(measure);
      observer.observe(scroller);
      onCleanup(() => observer.disconnect());
    }
    window.addEventListener("resize", measure);
    onCleanup(() => window.removeEventListener("resize", measure));
  });

  createEffect(
    on([() => props.path, () => props.reloadKey], async ([path]) => {
      const mine = loads.begin();
      destroy?.();
      destroy = null;
      setState("loading");
      try {
        const [pdfjs, bytes] = await Promise.all([loadRenderer(), files.readFile(path)]);
        if (!loads.current(mine)) return;
        const task = pdfjs.getDocument({
          data: bytes,
          isEvalSupported: false,
          cMapUrl: "/cmaps/",
          cMapPacked: true,
          standardFontDataUrl: "/standard_fonts/",
        });
        destroy = () => void task.destroy();
        const opened = await task.promise;
        const pageSizes = await readPageSizes(opened);
        loads.ready(mine, scroller, path, () => {
          setSizes(pageSizes);
          setDocument(opened as unknown as PdfDocumentLike);
          setState("ready");
        });
      } catch {
        loads.failed(mine, () => setState("failed"));
      }
    }),
  );
  const widest = () => widestPage(sizes());
  createEffect(() => {
    if (state() !== "ready") return;
    const percent = fitPercent(width(), widest().width);
    if (percent !== null) props.onFitPercent?.(percent);
  });
  const scale = () => pdfScale(props.scale, width(), widest());
  // The page at the top of the view and how far into it, kept as the reader scrolls; a new scale
  // (a zoom, or the panel's width under `fit`) shows the same place at the top again.
  let place: Place = { index: 0, fraction: 0 };
  let placedAt = 0;
  const recordPlace = () => {
    if (state() === "ready" && placedAt > 0) place = placeAt(pageColumn(sizes(), placedAt), scroller.scrollTop);
  };
  createEffect(
    on([scale, state], ([next, now]) => {
      if (now !== "ready") {
        placedAt = 0;
        return;
      }
      if (placedAt > 0 && next !== placedAt) {
        if (place.index + place.fraction > 0) scroller.scrollTop = offsetOf(pageColumn(sizes(), next), place);
        // Across, the middle of the view stays where it was (pages narrower than the widest are
        // centred beside it).
        const half = scroller.clientWidth / 2;
        const middle = (scroller.scrollLeft + half - PAGE_PADDING) / placedAt;
        scroller.scrollLeft = Math.max(0, PAGE_PADDING + middle * next - half);
      }
      placedAt = next;
    }),
  );
  const [dragging, setDragging] = createSignal<{ x: number; y: number; left: number; top: number } | null>(null);

  return (
    <div class="relative h-full">
      <Show when={state() === "failed"}>{props.errorView()}</Show>
      <Show when={state() === "loading"}>{props.loadingView()}</Show>
      <div
        ref={scroller}
        class="h-full select-none overflow-auto bg-gray-slate-3"
        classList={{ hidden: state() === "failed", "cursor-grab": true, "cursor-grabbing": dragging() !== null }}
        style={{ "touch-action": "none" }}
        onPointerDown={(event) => {
          if (event.button !== 0) return;
          setDragging({ x: event.clientX, y: event.clientY, left: scroller.scrollLeft, top: scroller.scrollTop });
        }}
        onPointerMove={(event) => {
          const start = dragging();
          if (!start) return;
          scroller.scrollLeft = start.left - (event.clientX - start.x);
          scroller.scrollTop = start.top - (event.clientY - start.y);
        }}
        onScroll={recordPlace}
        onPointerUp={() => setDragging(null)}
        onPointerLeave={() => setDragging(null)}
      >
        <Show when={state() !== "failed" && document()}>
          {(opened) => (
            <PdfPages
              document={opened()}
              sizes={sizes()}
              scale={scale()}
              outputScale={ratio()}
              visible={props.focused}
              root={scroller}
            />
          )}
        </Show>
      </div>
    </div>
  );
}
