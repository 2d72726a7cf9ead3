// Presentations: slides rendered into a sandboxed frame, four at a time as the list scrolls.
import { createEffect, createSignal, type JSX, on, onCleanup, onMount } from "solid-js";
import { files } from "../../shell/native";
import { fitPercent } from "./pdf-layout";
import { DocumentFrame, type DocumentFrameState } from "./DocumentFrame";
import { frameDocument, prepareFrame, watchSymbolBullets } from "./preview-frame";
import { watchSlideCharts } from "./slide-charts";
import { chartLocator } from "./slide-chart-source";
import { openExternally } from "../open-externally";
import { measuredColumn, offsetOf, type Place, placeAt } from "./zoom-place";
import { previewLoads } from "./preview-load";
import type { PreviewerProps } from "./scale";
import { checkZipLimits } from "./zip-limits";

const SLIDES_CSS = `html,body{margin:0;overflow:hidden;height:100%}
.preview-scroll{height:100%;overflow:auto;scrollbar-width:none}
.preview-scroll::-webkit-scrollbar{display:none}
.preview-pad{padding:40px}
.preview-list{display:flex;flex-direction:column;align-items:center;gap:12px}
.preview-list>*>:first-child{border-radius:4px;box-shadow:0 1px 4px rgba(0,0,0,.15)}`;

type Viewer = import("@aiden0z/pptx-renderer").PptxViewer;

/** How long after a zoom the slides' new layout still brings the kept place back. */
const HOLD_MS = 1500;
const HOLD_STEP_MS = 50;

export function PresentationPreview(props: PreviewerProps): JSX.Element {
  let frame!: HTMLIFrameElement;
  let container!: HTMLDivElement;
  const loads = previewLoads(props);
  const [state, setState] = createSignal<DocumentFrameState>("loading");
  const [width, setWidth] = createSignal(0);
  let viewer: Viewer | null = null;
  // The viewer being opened: its slides' charts are drawn before the opening ends.
  let opening: Viewer | null = null;
  let control: AbortController | null = null;
  let stopBullets = () => {};
  // The slide at the top of the view and how far into it, kept as the reader scrolls.
  let slides: { scroll: HTMLElement; list: HTMLElement } | null = null;
  let place: Place = { index: 0, fraction: 0 };
  let zooming = false;
  const column = () => (slides ? measuredColumn(slides.scroll, Array.from(slides.list.children)) : null);
  const recordPlace = () => {
    const now = column();
    if (now && slides && !zooming) place = placeAt(now, slides.scroll.scrollTop);
  };
  let release = () => {};
  const holdPlace = (kept: Place) => {
    release();
    const now = slides;
    if (!now || kept.index + kept.fraction <= 0) return;
    const apply = () => {
      const drawn = column();
      const top = drawn ? offsetOf(drawn, kept) : now.scroll.scrollTop;
      if (Math.abs(now.scroll.scrollTop - top) > 1) now.scroll.scrollTop = top;
      place = kept;
    };
    apply();
    const timer = setInterval(apply, HOLD_STEP_MS);
    const end = setTimeout(() => release(), HOLD_MS);
    release = () => {
      clearInterval(timer);
      clearTimeout(end);
      release = () => {};
    };
  };
  onCleanup(() => {
    control?.abort();
    viewer?.destroy();
    stopBullets();
    release();
  });
  onMount(() => {
    const measure = () => setWidth(container.clientWidth);
    measure();
    if (typeof ResizeObserver !== "undefined") {
      const observer = new ResizeObserver(measure);
      observer.observe(container);
      onCleanup(() => observer.disconnect());
    }
  });

  createEffect(
    on([() => props.path, () => props.reloadKey], async ([path]) => {
      const load = loads.begin();
      control?.abort();
      const mine = new AbortController();
      control = mine;
      viewer?.destroy();
      viewer = null;
      setState("loading");
      try {
        const document = await frameDocument(frame);
        prepareFrame(document, SLIDES_CSS);
        const scroll = document.createElement("div");
        scroll.className = "preview-scroll";
        const pad = document.createElement("div");
        pad.className = "preview-pad";
        const list = document.createElement("div");
        list.className = "preview-list";
        pad.append(list);
        scroll.append(pad);
        document.body.replaceChildren(scroll);
        stopBullets();
        const stopSymbols = watchSymbolBullets(list);
        const stopCharts = watchSlideCharts(
          list,
          chartLocator(() => (opening ?? viewer)?.presentationData ?? null),
          () => void openExternally(path),
        );
        stopBullets = () => {
          stopSymbols();
          stopCharts();
        };
        release();
        slides = null;
        const [renderer, bytes] = await Promise.all([import("@aiden0z/pptx-renderer"), files.readFile(path)]);
        if (mine.signal.aborted) return;
        const limits = renderer.RECOMMENDED_ZIP_LIMITS;
        checkZipLimits(bytes, {
          maxEntries: limits.maxEntries,
          maxEntryBytes: limits.maxEntryUncompressedBytes,
          maxTotalBytes: limits.maxTotalUncompressedBytes,
        });
        const opened = new renderer.PptxViewer(list, {
          fitMode: props.scale === "fit" ? "contain" : "none",
          zoomPercent: props.scale === "fit" ? 100 : props.scale,
          scrollContainer: scroll,
          zipLimits: renderer.RECOMMENDED_ZIP_LIMITS,
          pdfjs: false,
        });
        opening = opened;
        try {
          await opened.open(bytes, {
            lazyMedia: true,
            lazySlides: true,
            renderMode: "list",
            listOptions: { windowed: true, initialSlides: 4, batchSize: 4 },
            signal: mine.signal,
          });
        } catch (error) {
          opened.destroy();
          throw error;
        } finally {
          if (opening === opened) opening = null;
        }
        if (mine.signal.aborted) {
          opened.destroy();
          return;
        }
        viewer = opened;
        slides = { scroll, list };
        place = { index: 0, fraction: 0 };
        scroll.addEventListener("scroll", recordPlace, { passive: true });
        loads.ready(load, scroll, path, () => setState("ready"));
      } catch {
        if (!mine.signal.aborted) loads.failed(load, () => setState("failed"));
      }
    }),
  );
  createEffect(
    on(
      () => props.scale,
      async (scale) => {
        if (!viewer) return;
        // Read now as well: scroll events inside the frame do not always reach the page.
        recordPlace();
        const kept = place;
        zooming = true;
        try {
          if (scale === "fit") {
            await viewer.setFitMode("contain");
            await viewer.setZoom(100);
          } else {
            await viewer.setFitMode("none");
            await viewer.setZoom(scale);
          }
          // The same slide comes back to the top of the view at the new size, also as the viewer
          // lays the slides out again over the next moments.
          holdPlace(kept);
          place = kept;
        } catch {
          setState("failed");
          props.onResult(false);
        } finally {
          zooming = false;
        }
      },
      { defer: true },
    ),
  );
  createEffect(() => {
    if (state() !== "ready" || props.scale !== "fit" || !viewer) return;
    const percent = fitPercent(width(), viewer.slideWidth);
    if (percent !== null) props.onFitPercent?.(percent);
  });

  return (
    <DocumentFrame
      title="PowerPoint 预览"
      state={state()}
      errorView={props.errorView}
      loadingView={props.loadingView}
      containerRef={(element) => (container = element)}
      frameRef={(element) => (frame = element)}
    />
  );
}
