// PDF files: the renderer loads on first use, every page's size is read up front so the scroll
// length is right at once, and pages are drawn lazily by PdfPages.
import { createEffect, createSignal, type JSX, on, onCleanup, onMount, Show } from "solid-js";
import { files } from "../../shell/native";
import { PdfPages, type PdfDocumentLike } from "./PdfPages";
import { fitPercent, outputScale, type PageSize, pdfScale } from "./pdf-layout";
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
        const pageSizes: PageSize[] = [];
        for (let number = 1; number <= opened.numPages; number++) {
          const page = await opened.getPage(number);
          const { width: w, height: h } = page.getViewport({ scale: 1 });
          pageSizes.push({ width: w, height: h });
          page.cleanup();
        }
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
  const first = () => sizes()[0] ?? { width: 1, height: 240 };
  createEffect(() => {
    if (state() !== "ready") return;
    const percent = fitPercent(width(), first().width);
    if (percent !== null) props.onFitPercent?.(percent);
  });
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
        onPointerUp={() => setDragging(null)}
        onPointerLeave={() => setDragging(null)}
      >
        <Show when={state() !== "failed" && document()}>
          {(opened) => (
            <PdfPages
              document={opened()}
              sizes={sizes()}
              scale={pdfScale(props.scale, width(), first())}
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
