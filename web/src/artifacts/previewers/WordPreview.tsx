// Word documents rendered page by page into a sandboxed frame.
import { createEffect, createSignal, type JSX, on, onCleanup, onMount } from "solid-js";
import { files } from "../../shell/native";
import { fitPercent } from "./pdf-layout";
import { DocumentFrame, type DocumentFrameState } from "./DocumentFrame";
import { frameDocument, prepareFrame, replaceSymbolBullets } from "./preview-frame";
import { FIT_MARGIN, type PreviewerProps } from "./scale";
import { previewLoads } from "./preview-load";
import { checkZipLimits } from "./zip-limits";
import { correctDocument } from "./word-document";
import { numberPages, paginateSections, placeEndnotes } from "./word-pages";
import { noteFormats, numberNotes } from "./note-marks";

// The body scrolls itself (the root does not), so its scroll position is the document's place.
const WORD_CSS = `html,body{margin:0;height:100%}
html{overflow:hidden}
body{overflow:auto;scrollbar-width:none}
body::-webkit-scrollbar{display:none}
.docx-wrapper{background:transparent!important;padding:0!important}
.docx-wrapper>section.docx{box-shadow:0 1px 4px rgba(0,0,0,.15);margin-bottom:16px}
.docx-wrapper>section.docx:last-child{margin-bottom:0}`;

/** The style rules of a document's style sheets that can be read. */
function styleRules(document: Document): CSSStyleRule[] {
  return Array.from(document.styleSheets).flatMap((sheet) => {
    try {
      return Array.from(sheet.cssRules) as CSSStyleRule[];
    } catch {
      return [];
    }
  });
}

/** Rewrites symbol-font bullets in every style rule that draws one, dropping that rule's font. */
export function fixSymbolBullets(document: Document) {
  for (const rule of styleRules(document)) {
    const style = rule.style;
    const content = style?.getPropertyValue("content");
    if (!content || !/[\uF000-\uF0FF]/.test(content)) continue;
    style.setProperty("content", replaceSymbolBullets(content));
    style.removeProperty("font-family");
  }
}

/** The installed faces a serif font of the document falls back to, East Asian text first. */
export const SERIF_FALLBACK = '"Noto Serif CJK SC", serif';

/**
 * East Asian serif faces of the usual office installations (Song, Fang Song and Kai, Mincho,
 * Ming, Batang), which documents name without listing them in their font table.
 */
const EAST_ASIAN_SERIF = [
  "宋体",
  "simsun",
  "新宋体",
  "nsimsun",
  "仿宋",
  "fangsong",
  "仿宋_gb2312",
  "楷体",
  "kaiti",
  "楷体_gb2312",
  "华文宋体",
  "stsong",
  "华文中宋",
  "stzhongsong",
  "华文仿宋",
  "stfangsong",
  "华文楷体",
  "stkaiti",
  "ms mincho",
  "ms pmincho",
  "ｍｓ 明朝",
  "ｍｓ Ｐ明朝",
  "mingliu",
  "pmingliu",
  "細明體",
  "新細明體",
  "batang",
  "바탕",
];

/**
 * Font lists that name a serif font (one the document's font table calls serif, or a known East
 * Asian serif face) end in an installed serif face: a serif font this machine lacks (宋体, a
 * Windows face) would fall back to the default sans face otherwise.
 */
export function fallBackToSerif(document: Document, fonts: ReadonlyArray<{ name?: string; family?: string }>) {
  const serif = new Set([
    ...EAST_ASIAN_SERIF,
    ...fonts.filter((font) => font.family === "roman" && font.name).map((font) => font.name!.toLowerCase()),
  ]);
  const extend = (style: CSSStyleDeclaration | undefined) => {
    const value = style?.getPropertyValue("font-family");
    if (!style || !value) return;
    const names = value.split(",").map((name) =>
      name
        .trim()
        .replace(/^["']|["']$/g, "")
        .toLowerCase(),
    );
    if (names.includes("serif") || !names.some((name) => serif.has(name))) return;
    style.setProperty("font-family", `${value}, ${SERIF_FALLBACK}`);
  };
  for (const rule of styleRules(document)) extend(rule.style);
  for (const element of Array.from(document.querySelectorAll<HTMLElement>("[style]"))) extend(element.style);
}

export const RENDER_OPTIONS = {
  inWrapper: true,
  ignoreWidth: false,
  ignoreHeight: false,
  ignoreFonts: false,
  breakPages: true,
  ignoreLastRenderedPageBreak: false,
  renderHeaders: true,
  renderFooters: true,
  renderFootnotes: true,
  renderEndnotes: true,
  experimental: true,
  // The parts' own XML stays readable: the sections' note formats are read from it.
  keepOrigin: true,
};

/** Space around the pages, unzoomed. */
const HOLDER_PADDING = 40;

function pageWidth(document: Document): number {
  let widest = 0;
  for (const section of Array.from(document.querySelectorAll<HTMLElement>("section.docx"))) {
    const declared = section.style.width;
    const match = /^([\d.]+)(pt|px)$/.exec(declared);
    const width = match ? Number(match[1]) * (match[2] === "pt" ? 96 / 72 : 1) : section.getBoundingClientRect().width;
    widest = Math.max(widest, width);
  }
  return widest;
}

export function WordPreview(props: PreviewerProps): JSX.Element {
  let frame!: HTMLIFrameElement;
  let container!: HTMLDivElement;
  const loads = previewLoads(props);
  const [state, setState] = createSignal<DocumentFrameState>("loading");
  const [width, setWidth] = createSignal(0);
  const [page, setPage] = createSignal(0);
  onMount(() => {
    const measure = () => setWidth(container.clientWidth);
    measure();
    if (typeof ResizeObserver !== "undefined") {
      const observer = new ResizeObserver(measure);
      observer.observe(container);
      onCleanup(() => observer.disconnect());
    }
  });

  // The element the zoom applies to, once a document is drawn into it.
  const [mount, setMount] = createSignal<HTMLElement | null>(null);
  // The drawn document's own size, unzoomed; the box around it takes that size times the zoom.
  const [natural, setNatural] = createSignal({ width: 0, height: 0 });
  let sizeObserver: ResizeObserver | null = null;
  onCleanup(() => sizeObserver?.disconnect());
  let scroller: HTMLElement | null = null;
  createEffect(
    on([() => props.path, () => props.reloadKey], async ([path]) => {
      const mine = loads.begin();
      setState("loading");
      try {
        const document = await frameDocument(frame);
        prepareFrame(document, WORD_CSS);
        const holder = document.createElement("div");
        holder.style.cssText = `width:max-content;min-width:100%;box-sizing:border-box;padding:${HOLDER_PADDING}px`;
        // The zoom scales the drawn pages as a picture, without laying their text out again
        // (which would wrap lines differently at small sizes and move the page breaks); the box
        // around them takes their scaled size, so the view scrolls over exactly that.
        const box = document.createElement("div");
        box.style.cssText = "overflow:hidden;margin:0 auto";
        const target = document.createElement("div");
        target.style.cssText = "width:max-content;transform-origin:0 0";
        box.append(target);
        holder.append(box);
        document.body.replaceChildren(holder);
        sizeObserver?.disconnect();
        setMount(null);
        const [renderer, bytes] = await Promise.all([import("docx-preview"), files.readFile(path)]);
        if (!loads.current(mine)) return;
        checkZipLimits(bytes);
        const parsed = await renderer.parseAsync(bytes, RENDER_OPTIONS);
        const endnotes = correctDocument(parsed);
        const nodes = await renderer.renderDocument(parsed, RENDER_OPTIONS);
        if (!loads.current(mine)) return;
        target.replaceChildren(...nodes);
        // Pages are cut at their height once the text is laid out in its own fonts.
        await document.fonts?.ready;
        if (!loads.current(mine)) {
          target.replaceChildren();
          return;
        }
        placeEndnotes(target, endnotes);
        numberNotes(target, noteFormats(parsed));
        paginateSections(target);
        numberPages(target);
        fixSymbolBullets(document);
        fallBackToSerif(document, parsed.fontTablePart?.fonts ?? []);
        scroller = document.body;
        const measure = () => setNatural({ width: target.offsetWidth, height: target.offsetHeight });
        const View = document.defaultView as (Window & typeof globalThis) | null;
        if (View?.ResizeObserver) {
          sizeObserver = new View.ResizeObserver(measure);
          sizeObserver.observe(target);
        }
        loads.ready(mine, document.body, path, () => {
          measure();
          setPage(pageWidth(document));
          setMount(target);
          setState("ready");
        });
      } catch {
        loads.failed(mine, () => setState("failed"));
      }
    }),
  );
  const zoom = () => {
    if (props.scale !== "fit") return props.scale / 100;
    if (page() <= 0 || width() <= FIT_MARGIN) return 1;
    return Math.max(0.1, (width() - FIT_MARGIN) / page());
  };
  // The pages scale as one block inside a fixed padding: the place at the top of the view is a
  // distance into the unzoomed document, which a new zoom shows at the top again.
  let zoomed: { target: HTMLElement; zoom: number } | null = null;
  createEffect(() => {
    const target = mount();
    const next = zoom();
    if (!target) return;
    const before = zoomed?.target === target ? zoomed.zoom : null;
    const view = scroller;
    const place = view && before ? (view.scrollTop - HOLDER_PADDING) / before : 0;
    // Across, the middle of the view stays where it was: pages narrower than the widest are
    // centred, so zooming in from the left edge would show only the space beside them.
    const middle = view && before ? (view.scrollLeft + view.clientWidth / 2 - HOLDER_PADDING) / before : 0;
    const size = natural();
    target.style.transform = `scale(${next})`;
    const box = target.parentElement as HTMLElement;
    box.style.width = `${size.width * next}px`;
    box.style.height = `${size.height * next}px`;
    if (view && before !== null && before !== next) {
      if (place > 0) view.scrollTop = HOLDER_PADDING + place * next;
      view.scrollLeft = Math.max(0, HOLDER_PADDING + middle * next - view.clientWidth / 2);
    }
    zoomed = { target, zoom: next };
  });
  createEffect(() => {
    if (state() !== "ready") return;
    const percent = fitPercent(width(), page());
    if (percent !== null) props.onFitPercent?.(percent);
  });
  return (
    <DocumentFrame
      title="Word 预览"
      state={state()}
      errorView={props.errorView}
      loadingView={props.loadingView}
      containerRef={(element) => (container = element)}
      frameRef={(element) => (frame = element)}
    />
  );
}
