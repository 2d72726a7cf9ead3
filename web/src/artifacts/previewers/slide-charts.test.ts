import { describe, expect, it, vi } from "vitest";
import { CHART_PLACEHOLDER_TEXT, watchSlideCharts } from "./slide-charts";

const charts = vi.hoisted(() => new Map<Element, { title?: string; disposed: boolean }>());
vi.mock("echarts/core", () => ({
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

/** A chart's box as the slide renderer draws it: the chart's element and its legend beside it. */
function chartBox(title?: string) {
  const box = document.createElement("div");
  box.style.cssText = "position:absolute;width:1024px;height:512px";
  const chart = document.createElement("div");
  const legend = document.createElement("div");
  legend.textContent = "华东 华南";
  box.append(chart, legend);
  return {
    box,
    mark: () => {
      charts.set(chart, { title, disposed: false });
      chart.setAttribute("_echarts_instance_", "ec_1");
    },
    chart,
  };
}

describe("slide charts", () => {
  it("show their title and a placeholder the size of the chart, never the legend alone", async () => {
    const root = document.createElement("div");
    const early = chartBox("季度销售额");
    early.mark();
    root.append(early.box);
    const stop = watchSlideCharts(root);
    // One drawn before the watch began, one whose chart is started after its box is placed, one
    // without a title.
    const late = chartBox("利润");
    root.append(late.box);
    await Promise.resolve();
    expect(late.box.textContent).toContain("华东");
    late.mark();
    const untitled = chartBox();
    untitled.mark();
    root.append(untitled.box);
    await vi.waitFor(() => expect(root.querySelectorAll("[data-chart-placeholder]")).toHaveLength(3));
    expect(
      Array.from(root.querySelectorAll("[data-chart-placeholder]"), (box) => box.getAttribute("aria-label")),
    ).toEqual([`季度销售额 ${CHART_PLACEHOLDER_TEXT}`, `利润 ${CHART_PLACEHOLDER_TEXT}`, CHART_PLACEHOLDER_TEXT]);
    expect(root.textContent).toBe("季度销售额图表利润图表图表");
    for (const { box } of [early, late, untitled]) {
      const shown = box.firstElementChild as HTMLElement;
      expect([box.children.length, shown.style.width, shown.style.height]).toEqual([1, "100%", "100%"]);
    }
    expect([early, late, untitled].map(({ chart }) => charts.get(chart)?.disposed)).toEqual([true, true, true]);
    stop();
  });
});
