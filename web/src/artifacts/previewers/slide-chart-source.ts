// Which chart part a chart drawn on a slide comes from: the slide by the renderer's slide index,
// the chart by the place and size of its box among the slide's charts.
import type { PresentationData } from "@aiden0z/pptx-renderer";
import { readChartPart } from "./chart-part";
import type { ChartLocator } from "./slide-charts";

/** What of the renderer's presentation model the lookup reads. */
export type ChartDeck = Pick<
  PresentationData,
  "slides" | "charts" | "chartThemes" | "themes" | "slideToLayout" | "layoutToMaster" | "masterToTheme"
>;

interface ChartNode {
  nodeType: string;
  chartPath?: string;
  position: { x: number; y: number };
  size: { w: number; h: number };
}

/** The theme's colours as "#rrggbb" by name ("accent1" …). */
function colorsOf(scheme: ReadonlyMap<string, string> | undefined): Map<string, string> {
  const colors = new Map<string, string>();
  for (const [name, given] of scheme ?? []) {
    const hex = given.replace(/^#/, "");
    if (/^[0-9a-f]{6}$/i.test(hex)) colors.set(name, `#${hex.toLowerCase()}`);
  }
  return colors;
}

function slideTheme(deck: ChartDeck, slideIndex: number, chartPath: string) {
  const own = deck.chartThemes?.get(chartPath);
  if (own) return own;
  const layout = deck.slideToLayout.get(slideIndex);
  const master = layout === undefined ? undefined : deck.layoutToMaster.get(layout);
  const theme = master === undefined ? undefined : deck.masterToTheme.get(master);
  return (theme === undefined ? undefined : deck.themes.get(theme)) ?? deck.themes.values().next().value;
}

const near = (a: number, b: number) => Math.abs(a - b) <= 1;

/** A locator over the presentation the viewer opened; null until it has one. */
export function chartLocator(deck: () => ChartDeck | null): ChartLocator {
  return (element) => {
    const model = deck();
    const slideElement = element.closest("[data-slide-index]");
    const box = element.parentElement;
    if (!model || !slideElement || !box) return null;
    const slideIndex = Number(slideElement.getAttribute("data-slide-index"));
    const slide = model.slides[slideIndex];
    if (!slide) return null;
    const charts = (slide.nodes as unknown as ChartNode[]).filter(
      (node) => node.nodeType === "chart" && typeof node.chartPath === "string",
    );
    const left = Number.parseFloat(box.style.left);
    const top = Number.parseFloat(box.style.top);
    const width = Number.parseFloat(box.style.width);
    const height = Number.parseFloat(box.style.height);
    const sized = charts.filter((node) => near(node.size.w, width) && near(node.size.h, height));
    const node =
      sized.find((n) => near(n.position.x, left) && near(n.position.y, top)) ??
      (sized.length === 1 ? sized[0] : undefined);
    const path = node?.chartPath;
    const part = path === undefined ? null : model.charts.get(path)?.element;
    if (!path || !part) return null;
    const themeColors = colorsOf(slideTheme(model, slideIndex, path)?.colorScheme);
    return { chart: readChartPart(part, themeColors), themeColors };
  };
}
