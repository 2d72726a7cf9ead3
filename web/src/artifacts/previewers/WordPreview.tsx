// Word documents rendered page by page into a sandboxed frame.
import { createEffect, createSignal, type JSX, on, onCleanup, onMount } from "solid-js";
import { files } from "../../shell/native";
import { fitPercent } from "./pdf-layout";
import { DocumentFrame, type DocumentFrameState } from "./DocumentFrame";
import { frameDocument, prepareFrame, replaceSymbolBullets } from "./preview-frame";
import { FIT_MARGIN, type PreviewerProps } from "./scale";
import { previewLoads } from "./preview-load";
import { checkZipLimits } from "./zip-limits";

// The body scrolls itself (the root does not), so its scroll position is the document's place.
const WORD_CSS = `html,body{margin:0;height:100%}
html{overflow:hidden}
body{overflow:auto;scrollbar-width:none}
body::-webkit-scrollbar{display:none}
.docx-wrapper{background:transparent!important;padding:0!important}
.docx-wrapper>section.docx{box-shadow:0 1px 4px rgba(0,0,0,.15);margin-bottom:16px}
.docx-wrapper>section.docx:last-child{margin-bottom:0}`;

/** Rewrites symbol-font bullets in every style rule that draws one, dropping that rule's font. */
export function fixSymbolBullets(document: Document) {
  for (const sheet of Array.from(document.styleSheets)) {
    let rules: CSSRuleList;
    try {
      rules = sheet.cssRules;
    } catch {
      continue;
    }
    for (const rule of Array.from(rules)) {
      const style = (rule as CSSStyleRule).style;
      const content = style?.getPropertyValue("content");
      if (!content || !/[\uF000-\uF0FF]/.test(content)) continue;
      style.setProperty("content", replaceSymbolBullets(content));
      style.removeProperty("font-family");
    }
  }
}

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

  let mount: HTMLElement | null = null;
  createEffect(
    on([() => props.path, () => props.reloadKey], async ([path]) => {
      const mine = loads.begin();
      setState("loading");
      try {
        const document = await frameDocument(frame);
        prepareFrame(document, WORD_CSS);
        const holder = document.createElement("div");
        holder.style.cssText = "width:max-content;min-width:100%;box-sizing:border-box;padding:40px";
        const target = document.createElement("div");
        holder.append(target);
        document.body.replaceChildren(holder);
        mount = target;
        const [renderer, bytes] = await Promise.all([import("docx-preview"), files.readFile(path)]);
        if (!loads.current(mine)) return;
        checkZipLimits(bytes);
        await renderer.renderAsync(bytes, target, undefined, {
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
        });
        if (!loads.current(mine)) {
          target.replaceChildren();
          return;
        }
        fixSymbolBullets(document);
        loads.ready(mine, document.body, path, () => {
          setPage(pageWidth(document));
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
  createEffect(() => {
    if (mount) mount.style.zoom = String(zoom());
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
