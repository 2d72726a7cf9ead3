// The pages of an open PDF, one below the other at their final height. A page is drawn when it
// comes within 600 px of the view and its canvas is let go when it moves far away or the panel is
// hidden, so a long document holds only a few canvases at a time.
import { createEffect, createSignal, For, type JSX, onCleanup, onMount, Show } from "solid-js";
import { PAGE_GAP, PAGE_PADDING, type PageSize, RELEASE_MARGIN, RENDER_MARGIN } from "./pdf-layout";

export interface PdfRenderTask {
  promise: Promise<unknown>;
  cancel(): void;
}
export interface PdfPageLike {
  getViewport(options: { scale: number }): { width: number; height: number };
  render(options: {
    canvas: HTMLCanvasElement;
    canvasContext: CanvasRenderingContext2D | null;
    viewport: unknown;
  }): PdfRenderTask;
  cleanup(): void;
}
export interface PdfDocumentLike {
  getPage(number: number): Promise<PdfPageLike>;
}

function PdfPage(props: {
  document: PdfDocumentLike;
  number: number;
  size: PageSize;
  scale: number;
  outputScale: number;
  visible: boolean;
  root: HTMLElement;
}): JSX.Element {
  let frame!: HTMLDivElement;
  const [near, setNear] = createSignal(typeof IntersectionObserver === "undefined");
  const [failed, setFailed] = createSignal(false);
  // True while the page's drawing is under way: its canvas may show only part of it.
  const [drawing, setDrawing] = createSignal(false);
  let canvas: HTMLCanvasElement | null = null;
  let task: PdfRenderTask | null = null;
  let generation = 0;

  const release = () => {
    generation++;
    task?.cancel();
    task = null;
    setDrawing(false);
    if (canvas) {
      // Zero-sized, the canvas gives its pixel memory back at once.
      canvas.width = 0;
      canvas.height = 0;
      canvas.remove();
      canvas = null;
    }
  };
  onMount(() => {
    if (typeof IntersectionObserver === "undefined") return;
    const enter = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && setNear(true), {
      root: props.root,
      rootMargin: `${RENDER_MARGIN}px 0px`,
    });
    const leave = new IntersectionObserver((entries) => entries.every((e) => !e.isIntersecting) && setNear(false), {
      root: props.root,
      rootMargin: `${RELEASE_MARGIN}px 0px`,
    });
    enter.observe(frame);
    leave.observe(frame);
    onCleanup(() => {
      enter.disconnect();
      leave.disconnect();
    });
  });
  onCleanup(release);

  createEffect(() => {
    const scale = props.scale;
    const output = props.outputScale;
    if (!near() || !props.visible) {
      release();
      return;
    }
    release();
    const mine = generation;
    setFailed(false);
    setDrawing(true);
    void (async () => {
      try {
        const page = await props.document.getPage(props.number);
        if (mine !== generation) return;
        const viewport = page.getViewport({ scale: scale * output });
        const next = document.createElement("canvas");
        next.width = Math.ceil(viewport.width);
        next.height = Math.ceil(viewport.height);
        next.style.zoom = String(1 / output);
        next.style.display = "block";
        canvas = next;
        frame.append(next);
        task = page.render({ canvas: next, canvasContext: next.getContext("2d"), viewport });
        await task.promise;
        if (mine === generation) setDrawing(false);
      } catch (error) {
        if (mine !== generation || (error as { name?: string })?.name === "RenderingCancelledException") return;
        setDrawing(false);
        setFailed(true);
      }
    })();
  });

  return (
    <div
      ref={frame}
      role="img"
      aria-label={`PDF 第 ${props.number} 页`}
      aria-busy={drawing() ? "true" : undefined}
      class="relative mx-auto bg-white shadow"
      style={{ width: `${props.size.width * props.scale}px`, height: `${props.size.height * props.scale}px` }}
    >
      <Show when={failed()}>
        <p class="absolute inset-0 flex items-center justify-center text-[12px] text-gray-slate-10">该页面无法渲染</p>
      </Show>
    </div>
  );
}

export function PdfPages(props: {
  document: PdfDocumentLike;
  sizes: PageSize[];
  scale: number;
  outputScale: number;
  visible: boolean;
  root: HTMLElement;
}): JSX.Element {
  return (
    <div
      class="flex flex-col"
      style={{ width: "max-content", "min-width": "100%", gap: `${PAGE_GAP}px`, padding: `${PAGE_PADDING}px` }}
    >
      <For each={props.sizes}>
        {(size, index) => (
          <PdfPage
            document={props.document}
            number={index() + 1}
            size={size}
            scale={props.scale}
            outputScale={props.outputScale}
            visible={props.visible}
            root={props.root}
          />
        )}
      </For>
    </div>
  );
}
