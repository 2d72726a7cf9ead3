import { setPlatformAPI } from "echarts/core";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { chartSpaceXml, parseChartPart, plotXml, richTitle } from "./chart-fixture";
import { chartLocator, type ChartDeck } from "./slide-chart-source";
import { CHART_PLACEHOLDER_TEXT, watchSlideCharts } from "./slide-charts";

const charts = vi.hoisted(() => new Map<Element, { title?: string; disposed: boolean }>());
vi.mock("echarts/core", async (original) => ({
  ...(await original<typeof import("echarts/core")>()),
  getInstanceByDom: (element: Element) => {
    const chart = charts.get(element);
    if (!chart) return undefined;
    return {
      getOption: () => ({ title: chart.title === undefined ? [] : [{ text: chart.title }] }),
      dispose: () => {
        chart.disposed = true;
      },
    };
  },
}));

beforeAll(() => setPlatformAPI({ measureText: (text = "") => ({ width: text.length * 12 }) }));

const QUARTERS = ["一季度", "二季度", "三季度", "四季度"];
const REGIONS = [
  { name: "华东", values: [120, 150, 90, 180] },
  { name: "华南", values: [80, 110, 130, 160] },
];
const PARTS: Record<string, string> = {
  "ppt/charts/chart1.xml": chartSpaceXml({
    title: richTitle("季度收入", "（万元）"),
    plots: [plotXml("barChart", '<c:barDir val="col"/><c:grouping val="clustered"/>', REGIONS, QUARTERS)],
    legend: "b",
  }),
  "ppt/charts/chart2.xml": chartSpaceXml({
    title: richTitle("利润"),
    plots: [plotXml("areaChart", '<c:grouping val="standard"/>', REGIONS, QUARTERS)],
  }),
  "ppt/charts/chart3.xml": chartSpaceXml({
    plots: [plotXml("pieChart", '<c:varyColors val="1"/>', [{ name: "份额", values: [4, 3, 2, 1] }], QUARTERS)],
  }),
};

/** The renderer's model of a deck: slide 2 holds two charts of one size side by side. */
function deck(): ChartDeck {
  const node = (path: string, x: number) => ({
    nodeType: "chart",
    chartPath: path,
    position: { x, y: 100 },
    size: { w: 400, h: 300 },
  });
  const slides = [
    { nodes: [] },
    { nodes: [{ nodeType: "shape" }, node("ppt/charts/chart1.xml", 40), node("ppt/charts/chart2.xml", 480)] },
    { nodes: [node("ppt/charts/chart3.xml", 40)] },
  ];
  return {
    slides,
    charts: new Map(Object.entries(PARTS).map(([path, xml]) => [path, { element: parseChartPart(xml) }])),
    themes: new Map([["ppt/theme/theme1.xml", { colorScheme: new Map([["accent1", "1F77B4"]]) }]]),
    slideToLayout: new Map(),
    layoutToMaster: new Map(),
    masterToTheme: new Map(),
  } as unknown as ChartDeck;
}

/** A chart's box as the slide renderer draws it: the chart's element and its legend beside it. */
function chartBox(x: number, title?: string) {
  const box = document.createElement("div");
  box.style.cssText = `position:absolute;left:${x}px;top:100px;width:400px;height:300px`;
  const chart = document.createElement("div");
  const legend = document.createElement("div");
  legend.textContent = "华东 华南";
  box.append(chart, legend);
  return {
    box,
    chart,
    start: () => {
      charts.set(chart, { title, disposed: false });
      chart.setAttribute("_echarts_instance_", `ec_${x}`);
    },
  };
}

function slide(index: number, ...boxes: HTMLElement[]) {
  const element = document.createElement("div");
  element.setAttribute("data-slide-index", String(index));
  element.append(...boxes);
  return element;
}

describe("slide charts", () => {
  it("are drawn from their parts, or shown as a box with their title and an offer to open the file", async () => {
    const root = document.createElement("div");
    const open = vi.fn();
    const bar = chartBox(40, "{r0|季度收入}{r1|（万元）}");
    const area = chartBox(480, "{r0|利润}");
    const pie = chartBox(40);
    // One started before the watch began, the others as their slides are drawn.
    bar.start();
    root.append(slide(1, bar.box, area.box));
    const stop = watchSlideCharts(root, chartLocator(deck), open);
    root.append(slide(2, pie.box));
    await Promise.resolve();
    expect(pie.box.textContent).toContain("华东");
    area.start();
    pie.start();

    // The drawing library loads with the first chart shown.
    await vi.waitFor(() => expect(root.querySelectorAll("svg")).toHaveLength(2), { timeout: 10_000 });
    // The bar chart by its part's values and plain title, the pie titled by its only series.
    const drawn = Array.from(root.querySelectorAll("[data-slide-chart]"), (c) => [
      c.getAttribute("data-slide-chart"),
      c.getAttribute("aria-label"),
    ]);
    expect(drawn).toEqual([
      ["bar", `季度收入（万元） ${CHART_PLACEHOLDER_TEXT}`],
      ["pie", `份额 ${CHART_PLACEHOLDER_TEXT}`],
    ]);
    expect(bar.box.textContent).toContain("季度收入（万元）");
    for (const quarter of QUARTERS) expect(bar.box.textContent).toContain(quarter);
    expect(pie.box.innerHTML).toContain('fill="#1f77b4"');
    // The area chart, which the preview does not draw, as its box.
    const box = area.box.querySelector("[data-chart-placeholder]") as HTMLElement;
    expect(box.getAttribute("aria-label")).toBe(`利润 ${CHART_PLACEHOLDER_TEXT}`);
    (box.querySelector("button") as HTMLButtonElement).click();
    expect(open).toHaveBeenCalledTimes(1);
    // Never the legend alone, and every chart the renderer started is let go.
    for (const { box: shown } of [bar, area, pie]) expect(shown.children).toHaveLength(1);
    expect([bar, area, pie].map(({ chart }) => charts.get(chart)?.disposed)).toEqual([true, true, true]);
    stop();
  });

  it("not found in the file are shown as a box with the renderer's title as plain text", async () => {
    const root = document.createElement("div");
    const stray = chartBox(700, "{r0|季度收入}{r1|（万元）}");
    stray.start();
    root.append(slide(1, stray.box));
    watchSlideCharts(root, chartLocator(deck), () => {})();
    await vi.waitFor(() => expect(root.querySelector("[data-chart-placeholder]")).not.toBeNull());
    expect(root.textContent).toBe(`季度收入（万元）${CHART_PLACEHOLDER_TEXT}用外部应用打开`);
  });
});
