import { setPlatformAPI } from "echarts/core";
import { beforeAll, describe, expect, it } from "vitest";
import { drawChartSvg } from "./chart-drawing";
import { chartSpaceXml, parseChartPart, plotXml, richTitle, type SeriesFixture } from "./chart-fixture";
import { readChartPart, type SlideChart } from "./chart-part";

const QUARTERS = ["一季度", "二季度", "三季度", "四季度"];
const REGIONS: SeriesFixture[] = [
  { name: "华东", values: [120, 150, 90, 180] },
  { name: "华南", values: [80, 110, 130, 160] },
];
const bar = (direction: string, grouping: string, series = REGIONS) =>
  plotXml(
    "barChart",
    `<c:barDir val="${direction}"/><c:grouping val="${grouping}"/><c:varyColors val="0"/>`,
    series,
    QUARTERS,
  );
const line = (series = REGIONS) =>
  plotXml("lineChart", '<c:grouping val="standard"/><c:varyColors val="0"/>', series, QUARTERS);
const pie = (series: SeriesFixture[]) => plotXml("pieChart", '<c:varyColors val="1"/>', series, QUARTERS);

const read = (xml: string, theme?: Map<string, string>) => readChartPart(parseChartPart(xml), theme);
const shape = (chart: SlideChart) =>
  chart.kind === "unsupported"
    ? { kind: chart.kind, title: chart.title }
    : {
        kind: chart.kind,
        title: chart.title,
        horizontal: chart.kind === "bar" ? chart.horizontal : undefined,
        grouping: chart.kind === "pie" ? undefined : chart.grouping,
        categories: chart.categories,
        series: chart.series.map((s) => [s.name, ...s.values]),
      };

describe("slide chart parts", () => {
  const both = [
    ["华东", 120, 150, 90, 180],
    ["华南", 80, 110, 130, 160],
  ];
  it.each([
    [
      "clustered columns",
      bar("col", "clustered"),
      { kind: "bar", horizontal: false, grouping: "clustered", series: both },
    ],
    ["stacked bars", bar("bar", "stacked"), { kind: "bar", horizontal: true, grouping: "stacked", series: both }],
    [
      "percent-stacked columns",
      bar("col", "percentStacked"),
      { kind: "bar", grouping: "percentStacked", series: both },
    ],
    ["a line", line(), { kind: "line", grouping: "clustered", series: both }],
    ["a pie", pie([REGIONS[0] as SeriesFixture]), { kind: "pie", series: [both[0]] }],
  ])("read %s from the values cached in the part", (_, plot, expected) => {
    const chart = read(chartSpaceXml({ title: richTitle("季度收入", "（万元）"), plots: [plot], legend: "b" }));
    expect(shape(chart)).toMatchObject({ ...expected, title: "季度收入（万元）", categories: QUARTERS });
    expect(chart).toMatchObject({ legend: "bottom" });
  });

  it.each([
    ["an area chart", [plotXml("areaChart", '<c:grouping val="standard"/>', REGIONS, QUARTERS)]],
    ["a doughnut", [plotXml("doughnutChart", '<c:holeSize val="50"/>', REGIONS, QUARTERS)]],
    ["bars combined with a line", [bar("col", "clustered"), line()]],
    ["a bar chart without series", [bar("col", "clustered", [])]],
    ["an empty plot area", []],
  ])("keep %s undrawn, with its plain title", (_, plots) => {
    expect(read(chartSpaceXml({ title: richTitle("利润"), plots }))).toEqual({ kind: "unsupported", title: "利润" });
  });

  it("keep missing points as gaps and follow the point count, not the points written", () => {
    const chart = read(chartSpaceXml({ plots: [line([{ name: "销量", values: [5, null, 7, null] }])] }));
    expect(shape(chart)).toMatchObject({ series: [["销量", 5, null, 7, null]], categories: QUARTERS });
  });

  it("title a chart of one series by the series unless the automatic title was deleted", () => {
    const one = [pie([{ name: "市场份额", values: [40, 30, 20, 10] }])];
    expect(read(chartSpaceXml({ plots: one })).title).toBe("市场份额");
    expect(read(chartSpaceXml({ plots: one, autoTitleDeleted: true })).title).toBe("");
    expect(read(chartSpaceXml({ plots: [bar("col", "clustered")] })).title).toBe("");
  });

  it("colour series by their own fill, else by the theme's accents", () => {
    const theme = new Map([["accent2", "#123456"]]);
    const chart = read(
      chartSpaceXml({
        plots: [
          bar("col", "clustered", [
            { name: "甲", values: [1], fill: "C00000" },
            { name: "乙", values: [2], fill: "accent2" },
            { name: "丙", values: [3] },
          ]),
        ],
      }),
      theme,
    );
    expect(chart.kind !== "unsupported" && chart.series.map((s) => s.color)).toEqual(["#c00000", "#123456", null]);
  });
});

describe("slide chart drawings", () => {
  // The page measures text on a canvas, which the test document has not: about one em a character.
  beforeAll(() =>
    setPlatformAPI({
      measureText: (text = "", font = "") => ({
        width: text.length * Number.parseFloat(/(\d+)px/.exec(font)?.[1] ?? "12"),
      }),
    }),
  );
  /** Drawn shapes filled with `color`, legend markers included. */
  const filled = (svg: string, color: string) => svg.split(`fill="${color}"`).length - 1;
  const draw = (xml: string) => {
    const chart = read(xml);
    if (chart.kind === "unsupported") throw new Error("not drawn");
    return drawChartSvg(chart, { width: 960, height: 480 });
  };

  it("draw each bar, each category and the title as the suites do", () => {
    const svg = draw(chartSpaceXml({ title: richTitle("季度收入", "（万元）"), plots: [bar("col", "clustered")] }));
    expect(svg.startsWith("<svg")).toBe(true);
    for (const text of ["季度收入（万元）", ...QUARTERS]) expect(svg).toContain(`>${text}<`);
    expect(svg).not.toContain("{r0|");
    // Four quarters of two series, in the default accents.
    expect([filled(svg, "#4472c4"), filled(svg, "#ed7d31")]).toEqual([4, 4]);
  });

  it("draw a pie's slices in turn of the accents, with its legend", () => {
    const svg = draw(
      chartSpaceXml({ plots: [pie([{ name: "份额", values: [40, 30, 20, 10], labels: true }])], legend: "r" }),
    );
    for (const color of ["#4472c4", "#ed7d31", "#a5a5a5", "#ffc000"]) expect(filled(svg, color)).toBe(2);
    for (const value of ["40", "30", "20", "10"]) expect(svg).toContain(`>${value}<`);
  });

  it("draw a line through its points and leave a gap where none is cached", () => {
    const svg = draw(chartSpaceXml({ plots: [line([{ name: "销量", values: [5, 6, null, 9], labels: true }])] }));
    expect(svg).toMatch(/<path[^>]*stroke="#4472c4"/);
    for (const value of ["5", "6", "9"]) expect(svg).toContain(`>${value}<`);
  });

  it("write the file's text as text, never as markup", () => {
    const svg = draw(
      chartSpaceXml({
        plots: [bar("col", "clustered", [{ name: "&lt;script&gt;x", values: [1, 2, 3, 4] }])],
        legend: "b",
      }),
    );
    expect(svg).not.toContain("<script");
    expect(svg).toContain("&lt;script&gt;x");
  });
});
