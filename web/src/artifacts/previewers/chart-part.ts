// A slide chart's part (c:chartSpace) read into what the preview draws: the kind of chart, its
// title as plain text, and each series with the values the file caches for it (c:numCache and
// c:strCache), so the chart shows what the file last showed without its workbook.

export type ChartGrouping = "clustered" | "stacked" | "percentStacked";
export type LegendPosition = "top" | "bottom" | "left" | "right";

export interface ChartSeries {
  name: string;
  /** One per category; null where the file caches no point. */
  values: (number | null)[];
  /** "#rrggbb" when the series gives its own fill or line. */
  color: string | null;
  /** Pie slices given their own fill, by point index. */
  pointColors: Map<number, string>;
  /** A line series drawn without markers. */
  markers: boolean;
  /** The markers' size (px), when the file gives one. */
  markerSize: number | null;
  /** A line series drawn as a smooth curve (the schema's default, as the suites read it). */
  smooth: boolean;
}

interface ChartBase {
  title: string;
  categories: string[];
  series: ChartSeries[];
  legend: LegendPosition | null;
  /** Values written beside the bars, points or slices. */
  labels: boolean;
  /** Per-point colours (pie charts, or bars told to vary their colours). */
  varyColors: boolean;
  /** The title's text size (px) and weight as the file gives them. */
  titleFont: { size: number | null; bold: boolean };
  /** The size (px) of the chart's other text, when the file gives one. */
  textSize: number | null;
  /** Points and bars stand between the category axis' ticks (else on them). */
  betweenTicks: boolean;
}

export type SlideChart =
  | (ChartBase & { kind: "bar"; horizontal: boolean; grouping: ChartGrouping })
  | (ChartBase & { kind: "line"; grouping: ChartGrouping })
  | (ChartBase & { kind: "pie" })
  | { kind: "unsupported"; title: string };

export type DrawableChart = Exclude<SlideChart, { kind: "unsupported" }>;

function child(parent: Element | null | undefined, name: string): Element | null {
  if (!parent) return null;
  for (const element of Array.from(parent.children)) if (element.localName === name) return element;
  return null;
}

function children(parent: Element | null | undefined, name: string): Element[] {
  return parent ? Array.from(parent.children).filter((element) => element.localName === name) : [];
}

function path(parent: Element | null | undefined, ...names: string[]): Element | null {
  let at = parent ?? null;
  for (const name of names) at = child(at, name);
  return at;
}

const value = (element: Element | null) => element?.getAttribute("val") ?? null;

/** A flag element: present without a value, or with "1" or "true", means on. */
function flag(element: Element | null, absent: boolean): boolean {
  if (!element) return absent;
  const given = value(element);
  return given === null || given === "1" || given === "true";
}

/** The points of a cache or literal, by index, as many as its point count says. */
function cachedPoints(cache: Element | null): (string | null)[] {
  if (!cache) return [];
  const count = Number(value(child(cache, "ptCount")));
  const points = children(cache, "pt");
  const indexes = points.map((point) => Number(point.getAttribute("idx")));
  const known = Number.isInteger(count) && count >= 0 ? count : 0;
  const length = Math.min(10_000, Math.max(known, ...indexes.filter(Number.isInteger).map((index) => index + 1)));
  const out: (string | null)[] = Array.from({ length }, () => null);
  points.forEach((point, at) => {
    const index = indexes[at] ?? -1;
    if (Number.isInteger(index) && index >= 0 && index < length) out[index] = child(point, "v")?.textContent ?? null;
  });
  return out;
}

/** The cache of a data reference or its literal values: numRef, strRef, numLit, strLit. */
function dataCache(source: Element | null): Element | null {
  if (!source) return null;
  return (
    path(source, "numRef", "numCache") ??
    path(source, "strRef", "strCache") ??
    child(source, "numLit") ??
    child(source, "strLit") ??
    // Several rows of labels: the innermost level is the one beside the axis.
    child(path(source, "multiLvlStrRef", "multiLvlStrCache"), "lvl")
  );
}

/** Plain text of rich text (c:rich): the runs of each paragraph, paragraphs on their own lines. */
function richText(rich: Element | null): string {
  return children(rich, "p")
    .map((paragraph) =>
      Array.from(paragraph.children)
        .filter((part) => part.localName === "r" || part.localName === "fld")
        .map((run) => child(run, "t")?.textContent ?? "")
        .join(""),
    )
    .join("\n")
    .trim();
}

/** A run's size (hundredths of a point) in px, when given and sensible. */
function fontSize(properties: Element | null): number | null {
  const size = Number(properties?.getAttribute("sz"));
  return Number.isFinite(size) && size >= 100 && size <= 40_000 ? Math.round((size / 100) * (96 / 72) * 10) / 10 : null;
}

/** The size and weight of a title's text: its first run's, else its paragraph's defaults. */
function titleFont(title: Element | null): { size: number | null; bold: boolean } {
  const paragraph = child(path(title, "tx", "rich"), "p");
  const runs = children(paragraph, "r").map((run) => child(run, "rPr"));
  const defaults = path(paragraph, "pPr", "defRPr");
  const given = [...runs, defaults].filter((properties): properties is Element => properties !== null);
  const size = given.map(fontSize).find((value) => value !== null) ?? null;
  const bold = (runs[0] ?? defaults)?.getAttribute("b");
  return { size, bold: bold === null || bold === undefined ? true : bold === "1" || bold === "true" };
}

function titleText(title: Element | null): string | null {
  if (!title) return null;
  const text = child(title, "tx");
  if (!text) return null;
  const rich = child(text, "rich");
  if (rich) return richText(rich);
  return cachedPoints(dataCache(text))
    .filter((part) => part !== null)
    .join(" ")
    .trim();
}

/** "#rrggbb" of an element's solid fill or line, given as an RGB value or a theme colour. */
function shapeColor(properties: Element | null, themeColors: ReadonlyMap<string, string>): string | null {
  const fill = child(properties, "solidFill") ?? path(properties, "ln", "solidFill");
  const rgb = value(child(fill, "srgbClr"));
  if (rgb && /^[0-9a-f]{6}$/i.test(rgb)) return `#${rgb.toLowerCase()}`;
  const scheme = value(child(fill, "schemeClr"));
  return (scheme && themeColors.get(scheme)) || null;
}

/** A marker's size (2 to 72 points) in px. */
function markerSize(size: Element | null): number | null {
  const points = Number(value(size));
  return size && Number.isFinite(points) && points >= 2 && points <= 72 ? Math.round((points * 96) / 72) : null;
}

function readSeries(series: Element, themeColors: ReadonlyMap<string, string>): ChartSeries & { categories: string[] } {
  const values = cachedPoints(dataCache(child(series, "val"))).map((text) => {
    if (text === null || text.trim() === "") return null;
    const number = Number(text);
    return Number.isFinite(number) ? number : null;
  });
  const categories = cachedPoints(dataCache(child(series, "cat"))).map((text) => text ?? "");
  const name = titleText(series) ?? "";
  const pointColors = new Map<number, string>();
  for (const point of children(series, "dPt")) {
    const index = Number(value(child(point, "idx")));
    const color = shapeColor(child(point, "spPr"), themeColors);
    if (Number.isInteger(index) && color) pointColors.set(index, color);
  }
  const marker = child(series, "marker");
  return {
    name,
    values,
    categories,
    color: shapeColor(child(series, "spPr"), themeColors),
    pointColors,
    markers: value(child(marker, "symbol")) !== "none",
    markerSize: markerSize(child(marker, "size")),
    smooth: flag(child(series, "smooth"), true),
  };
}

const LEGEND_POSITIONS: Record<string, LegendPosition> = { t: "top", b: "bottom", l: "left", r: "right", tr: "right" };

function labelsShown(plot: Element): boolean {
  return flag(path(plot, "dLbls", "showVal"), false) || flag(path(plot, "dLbls", "showPercent"), false);
}

function grouping(plot: Element): ChartGrouping {
  const given = value(child(plot, "grouping"));
  return given === "stacked" || given === "percentStacked" ? given : "clustered";
}

/** The kinds the preview draws, by the element of the plot area that holds their series. */
const DRAWN = new Set(["barChart", "lineChart", "pieChart"]);
const PLOTS = new Set([
  ...DRAWN,
  "bar3DChart",
  "line3DChart",
  "pie3DChart",
  "doughnutChart",
  "ofPieChart",
  "areaChart",
  "area3DChart",
  "scatterChart",
  "bubbleChart",
  "radarChart",
  "stockChart",
  "surfaceChart",
  "surface3DChart",
]);

/**
 * Reads a chart part's root element (c:chartSpace). `themeColors` maps theme colour names
 * ("accent1" …) to "#rrggbb", for series coloured by the theme.
 */
export function readChartPart(root: Element, themeColors: ReadonlyMap<string, string> = new Map()): SlideChart {
  const chart = child(root, "chart");
  const plotArea = child(chart, "plotArea");
  const plots = plotArea ? Array.from(plotArea.children).filter((element) => PLOTS.has(element.localName)) : [];
  const given = titleText(child(chart, "title"));
  const plot = plots[0];
  // One kind of plot the preview draws; a chart that combines kinds is not drawn half.
  if (plots.length !== 1 || !plot || !DRAWN.has(plot.localName)) return { kind: "unsupported", title: given ?? "" };
  const read = children(plot, "ser")
    .map((series) => ({ series, order: Number(value(child(series, "order"))) }))
    .sort((a, b) => (Number.isFinite(a.order) && Number.isFinite(b.order) ? a.order - b.order : 0))
    .map(({ series }) => readSeries(series, themeColors));
  if (read.length === 0) return { kind: "unsupported", title: given ?? "" };
  const length = Math.max(...read.map((series) => Math.max(series.values.length, series.categories.length)));
  const named = read.find((series) => series.categories.some((name) => name !== ""))?.categories ?? [];
  const categories = Array.from({ length }, (_, index) => named[index] || String(index + 1));
  const series = read.map(({ categories: _, ...rest }) => ({
    ...rest,
    values: Array.from({ length }, (_, index) => rest.values[index] ?? null),
  }));
  // Without a title of its own, a chart of one series is titled by the series' name unless the
  // automatic title was deleted.
  const autoTitle = !flag(child(chart, "autoTitleDeleted"), false) && series.length === 1;
  const legendElement = child(chart, "legend");
  const base: ChartBase = {
    title: given || (autoTitle ? (series[0]?.name ?? "") : ""),
    categories,
    series,
    legend: legendElement ? (LEGEND_POSITIONS[value(child(legendElement, "legendPos")) ?? "r"] ?? "right") : null,
    labels: labelsShown(plot) || children(plot, "ser").some(labelsShown),
    varyColors: flag(child(plot, "varyColors"), plot.localName === "pieChart"),
    titleFont: titleFont(child(chart, "title")),
    textSize: fontSize(path(root, "txPr", "p", "pPr", "defRPr")),
    betweenTicks: value(path(plotArea, "valAx", "crossBetween")) !== "midCat",
  };
  switch (plot.localName) {
    case "barChart":
      return { ...base, kind: "bar", horizontal: value(child(plot, "barDir")) === "bar", grouping: grouping(plot) };
    case "lineChart":
      return { ...base, kind: "line", grouping: grouping(plot) };
    default:
      return { ...base, kind: "pie" };
  }
}
