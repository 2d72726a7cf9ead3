// Charts of slides. The slide renderer draws a chart with the chart library onto a canvas, which
// the preview's frame does not show: only the chart's own legend (drawn apart) would remain. Each
// chart the renderer starts is replaced instead: bar, line and pie charts by a still drawing made
// from the values cached in the chart's part, other kinds by a plain box of the chart's size with
// its title, "图表" and an offer to open the file in another application.
import { getInstanceByDom } from "echarts/core";
import type { SlideChart } from "./chart-part";
import { OPEN_EXTERNALLY_TEXT } from "../open-externally";

export const CHART_PLACEHOLDER_TEXT = "图表";
/** The attribute the chart library marks a chart's element with. */
const CHART_MARK = "_echarts_instance_";

/** A chart the renderer started, found in the file. */
export interface FoundChart {
  chart: SlideChart;
  themeColors: ReadonlyMap<string, string>;
}
/** Finds the chart part of the chart the renderer draws into `element`; null when unknown. */
export type ChartLocator = (element: HTMLElement) => FoundChart | null;

/** Rich text of the chart library ("{r0|季度}{r1|收入}") as the plain text it shows. */
export function plainRichText(text: string): string {
  return text.replace(/\{[\w-]+\|((?:[^{}\\]|\\.)*)\}/g, "$1").trim();
}

/** The chart's title as the renderer gave it to the chart library, as plain text. */
function rendererTitle(element: HTMLElement): string {
  const option = getInstanceByDom(element)?.getOption() as { title?: { text?: unknown }[] } | undefined;
  const text = option?.title?.[0]?.text;
  return typeof text === "string" ? plainRichText(text) : "";
}

function placeholder(document: Document, title: string, open: () => void): HTMLElement {
  const box = document.createElement("div");
  box.setAttribute("data-chart-placeholder", "");
  box.setAttribute("role", "img");
  box.setAttribute("aria-label", title ? `${title} ${CHART_PLACEHOLDER_TEXT}` : CHART_PLACEHOLDER_TEXT);
  box.setAttribute(
    "style",
    "box-sizing:border-box;display:flex;flex-direction:column;align-items:center;" +
      "justify-content:center;gap:12px;border:1px dashed #c3c8cf;border-radius:4px;background:#f7f8fa;" +
      "color:#5b6370;font-family:sans-serif;font-size:24px;line-height:1.3;text-align:center;padding:16px",
  );
  box.style.width = "100%";
  box.style.height = "100%";
  if (title) {
    const heading = document.createElement("div");
    heading.style.cssText = "font-weight:600;color:#2b3038";
    heading.textContent = title;
    box.append(heading);
  }
  const kind = document.createElement("div");
  kind.textContent = CHART_PLACEHOLDER_TEXT;
  const button = document.createElement("button");
  button.type = "button";
  button.textContent = OPEN_EXTERNALLY_TEXT;
  button.style.cssText =
    "font:inherit;font-size:18px;padding:6px 18px;border:1px solid #c3c8cf;border-radius:6px;" +
    "background:#ffffff;color:#2b3038;cursor:pointer";
  button.addEventListener("click", open);
  box.append(kind, button);
  return box;
}

/** The drawing of a chart, as an inline SVG element of the frame's document. */
function drawing(document: Document, svg: string, title: string, kind: string): HTMLElement | null {
  const parsed = new DOMParser().parseFromString(svg, "image/svg+xml").documentElement;
  if (parsed.localName !== "svg") return null;
  // The drawing's style sheet comes as a CDATA section, which an HTML document does not take.
  const walker = parsed.ownerDocument.createTreeWalker(parsed, 8 /* NodeFilter.SHOW_CDATA_SECTION */);
  const sections: Node[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) sections.push(node);
  for (const section of sections)
    section.parentNode?.replaceChild(parsed.ownerDocument.createTextNode(section.nodeValue ?? ""), section);
  const shown = document.createElement("div");
  shown.setAttribute("data-slide-chart", kind);
  shown.setAttribute("role", "img");
  shown.setAttribute("aria-label", title ? `${title} ${CHART_PLACEHOLDER_TEXT}` : CHART_PLACEHOLDER_TEXT);
  shown.style.cssText = "width:100%;height:100%";
  const picture = document.importNode(parsed, true) as unknown as SVGElement;
  picture.setAttribute("width", "100%");
  picture.setAttribute("height", "100%");
  picture.style.display = "block";
  shown.append(picture);
  return shown;
}

const boxSize = (box: HTMLElement) => ({
  width: Number.parseFloat(box.style.width) || box.offsetWidth,
  height: Number.parseFloat(box.style.height) || box.offsetHeight,
});

/** Replaces a chart the renderer started (the element the chart library marked) and its legend. */
export async function replaceChart(element: HTMLElement, locate: ChartLocator, open: () => void): Promise<void> {
  const box = element.parentElement;
  if (!box) return;
  let found: FoundChart | null = null;
  try {
    found = locate(element);
  } catch {
    found = null;
  }
  const title = found ? found.chart.title : rendererTitle(element);
  getInstanceByDom(element)?.dispose();
  const document = box.ownerDocument;
  const size = boxSize(box);
  const chart = found?.chart;
  if (chart && chart.kind !== "unsupported" && size.width > 0 && size.height > 0) {
    // Empty until drawn, never the legend alone.
    box.replaceChildren();
    try {
      const { drawChartSvg } = await import("./chart-drawing");
      const shown = drawing(document, drawChartSvg(chart, size, found?.themeColors), title, chart.kind);
      if (shown) {
        box.replaceChildren(shown);
        return;
      }
    } catch {
      // Drawn as the box below.
    }
  }
  box.replaceChildren(placeholder(document, title, open));
}

/**
 * Replaces every chart under `root`, now and as slides are drawn. `open` opens the file in
 * another application. Answers a function that stops watching.
 */
export function watchSlideCharts(root: Element, locate: ChartLocator, open: () => void): () => void {
  const sweep = (node: Node) => {
    if (node.nodeType !== 1) return;
    const element = node as HTMLElement;
    const charts = element.hasAttribute(CHART_MARK) ? [element] : [];
    charts.push(...Array.from(element.querySelectorAll<HTMLElement>(`[${CHART_MARK}]`)));
    for (const chart of charts) void replaceChart(chart, locate, open);
  };
  sweep(root);
  // The page's own observer: the frame runs no scripts, so one made there would never be called.
  if (typeof MutationObserver === "undefined") return () => {};
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "attributes") sweep(record.target);
      else record.addedNodes.forEach(sweep);
    }
  });
  observer.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: [CHART_MARK] });
  return () => observer.disconnect();
}
