// Charts of slides. The slide renderer draws a chart from the values cached in the file onto a
// canvas, which the preview's frame does not show: only the chart's own legend (drawn apart)
// would remain, a picture that says nothing true. Each chart is shown instead as a plain box of
// its size with its title and "图表".
import { getInstanceByDom } from "echarts/core";

export const CHART_PLACEHOLDER_TEXT = "图表";
/** The attribute the chart library marks a chart's element with. */
const CHART_MARK = "_echarts_instance_";

/** The chart's title as the file gives it, when it has one. */
function chartTitle(element: HTMLElement): string {
  const option = getInstanceByDom(element)?.getOption() as { title?: { text?: unknown }[] } | undefined;
  const text = option?.title?.[0]?.text;
  return typeof text === "string" ? text.trim() : "";
}

function placeholder(document: Document, title: string): HTMLElement {
  const box = document.createElement("div");
  box.setAttribute("data-chart-placeholder", "");
  box.setAttribute("role", "img");
  box.setAttribute("aria-label", title ? `${title} ${CHART_PLACEHOLDER_TEXT}` : CHART_PLACEHOLDER_TEXT);
  box.setAttribute(
    "style",
    "box-sizing:border-box;display:flex;flex-direction:column;align-items:center;" +
      "justify-content:center;gap:12px;border:1px dashed #c3c8cf;border-radius:4px;background:#f7f8fa;" +
      "color:#5b6370;font-size:24px;line-height:1.3;text-align:center;padding:16px",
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
  box.append(kind);
  return box;
}

/** Replaces a drawn chart (the element the chart library marked) and its legend by the placeholder. */
export function replaceChart(element: HTMLElement) {
  const box = element.parentElement;
  if (!box) return;
  const title = chartTitle(element);
  getInstanceByDom(element)?.dispose();
  box.replaceChildren(placeholder(box.ownerDocument, title));
}

/** Shows every chart under `root`, now and as slides are drawn, as its placeholder. */
export function watchSlideCharts(root: Element): () => void {
  const sweep = (node: Node) => {
    if (node.nodeType !== 1) return;
    const element = node as HTMLElement;
    const charts = element.hasAttribute(CHART_MARK) ? [element] : [];
    charts.push(...Array.from(element.querySelectorAll<HTMLElement>(`[${CHART_MARK}]`)));
    for (const chart of charts) replaceChart(chart);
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
