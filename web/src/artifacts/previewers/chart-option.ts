// A slide chart as the chart library's option, laid out as office suites draw their default
// charts: title on top, light grid lines along the values, the legend where the file puts it,
// series coloured by the file or the theme's accents in turn.
import type { DrawableChart, LegendPosition } from "./chart-part";

/** The accents of the default office theme, for files whose theme gives none. */
export const DEFAULT_ACCENTS = ["#4472c4", "#ed7d31", "#a5a5a5", "#ffc000", "#5b9bd5", "#70ad47"];

const TEXT = "#595959";
const LINE = "#d9d9d9";
const FONT = "sans-serif";

type Option = Record<string, unknown>;

/** The accents a series or slice takes in turn, from the theme when it names them. */
export function accentColors(themeColors: ReadonlyMap<string, string>): string[] {
  return DEFAULT_ACCENTS.map((fallback, index) => themeColors.get(`accent${index + 1}`) ?? fallback);
}

function legend(position: LegendPosition | null, names: string[], size: number): Option {
  if (!position) return { show: false };
  const vertical = position === "left" || position === "right";
  return {
    show: true,
    data: names,
    selectedMode: false,
    orient: vertical ? "vertical" : "horizontal",
    [position]: 8,
    ...(vertical ? { top: "middle" } : { left: "center" }),
    itemWidth: size * 0.6,
    itemHeight: size * 0.6,
    textStyle: { color: TEXT, fontSize: size, fontFamily: FONT },
  };
}

function grid(chart: DrawableChart, titleSize: number, labelSize: number): Option {
  const room = { top: 16, bottom: 16, left: 16, right: 24 };
  if (chart.title) room.top += titleSize * 1.8;
  if (chart.legend === "top") room.top += labelSize * 2;
  if (chart.legend === "bottom") room.bottom += labelSize * 2;
  // The axes' labels inside the grid's room, clear of the legend.
  return { ...room, outerBoundsMode: "same" };
}

/** Each category's values as shares of its total, in percent. */
function percentages(chart: DrawableChart): (number | null)[][] {
  const totals = chart.categories.map((_, index) =>
    chart.series.reduce((sum, series) => sum + Math.abs(series.values[index] ?? 0), 0),
  );
  return chart.series.map((series) =>
    series.values.map((value, index) =>
      value === null || !totals[index] ? null : (Math.abs(value) / (totals[index] as number)) * 100,
    ),
  );
}

const round = (value: number) => +value.toFixed(2);
/** A still picture: nothing reacts to the pointer. */
const STILL = { silent: true, emphasis: { disabled: true } };

/**
 * The chart's option at its box's size (px). `themeColors` maps theme colour names to
 * "#rrggbb".
 */
export function chartOption(
  chart: DrawableChart,
  size: { width: number; height: number },
  themeColors: ReadonlyMap<string, string> = new Map(),
): Option {
  const accents = accentColors(themeColors);
  // The suites' defaults where the file gives no size: 10 pt for labels, 13 pt for the title.
  const labelSize = chart.textSize ?? 13.3;
  const titleSize = chart.titleFont.size ?? 17.3;
  const base: Option = {
    animation: false,
    backgroundColor: "transparent",
    textStyle: { fontFamily: FONT },
    title: {
      show: chart.title !== "",
      text: chart.title,
      left: "center",
      top: 8,
      textStyle: {
        color: TEXT,
        fontSize: titleSize,
        fontWeight: chart.titleFont.bold ? "bold" : "normal",
        fontFamily: FONT,
      },
    },
  };
  const colorOf = (index: number) => chart.series[index]?.color ?? accents[index % accents.length];

  if (chart.kind === "pie") {
    const series = chart.series[0];
    const data = chart.categories.map((name, index) => ({
      name,
      value: series?.values[index] ?? null,
      itemStyle: {
        color: series?.pointColors.get(index) ?? (chart.varyColors ? accents[index % accents.length] : colorOf(0)),
        borderColor: "#ffffff",
        borderWidth: 1,
      },
    }));
    const top = chart.title ? titleSize * 1.8 : 0;
    const bottom = chart.legend === "bottom" ? labelSize * 2 : 0;
    return {
      ...base,
      legend: legend(chart.legend, chart.categories, labelSize),
      series: [
        {
          type: "pie",
          name: series?.name ?? "",
          ...STILL,
          // The suites start the first slice at twelve o'clock and go clockwise.
          startAngle: 90,
          clockwise: true,
          center: [size.width / 2, round(top + (size.height - top - bottom) / 2)],
          radius: round(Math.max(10, Math.min(size.width, size.height - top - bottom) * 0.4)),
          data,
          label: chart.labels
            ? { show: true, position: "inside", color: "#ffffff", fontSize: labelSize, formatter: "{c}" }
            : { show: false },
          labelLine: { show: false },
        },
      ],
    };
  }

  const percent = chart.grouping === "percentStacked";
  const values = percent ? percentages(chart) : chart.series.map((series) => series.values);
  const stacked = chart.grouping !== "clustered";
  const horizontal = chart.kind === "bar" && chart.horizontal;
  const categoryAxis = {
    type: "category",
    data: chart.categories,
    axisLine: { show: true, lineStyle: { color: LINE } },
    axisTick: { show: false },
    axisLabel: { color: TEXT, fontSize: labelSize, fontFamily: FONT },
    boundaryGap: chart.kind === "bar" || chart.betweenTicks,
  };
  const valueAxis = {
    type: "value",
    ...(percent ? { max: 100 } : {}),
    axisLine: { show: false },
    axisTick: { show: false },
    axisLabel: { color: TEXT, fontSize: labelSize, fontFamily: FONT, ...(percent ? { formatter: "{value}%" } : {}) },
    splitLine: { show: true, lineStyle: { color: LINE } },
  };
  const names = chart.series.map((series) => series.name);
  return {
    ...base,
    legend: legend(chart.legend, names, labelSize),
    grid: grid(chart, titleSize, labelSize),
    xAxis: horizontal ? valueAxis : categoryAxis,
    yAxis: horizontal ? categoryAxis : valueAxis,
    series: chart.series.map((series, index) => {
      const color = colorOf(index);
      const data = (values[index] ?? []).map((value) => (value === null ? null : round(value)));
      const label = chart.labels
        ? {
            show: true,
            fontSize: labelSize,
            color: stacked && chart.kind === "bar" ? "#ffffff" : TEXT,
            position: stacked ? "inside" : horizontal ? "right" : "top",
          }
        : { show: false };
      if (chart.kind === "line")
        return {
          type: "line",
          name: series.name,
          ...STILL,
          data,
          ...(stacked ? { stack: "total" } : {}),
          connectNulls: false,
          smooth: series.smooth,
          showSymbol: series.markers,
          symbol: "circle",
          symbolSize: series.markerSize ?? 7,
          lineStyle: { color, width: 2 },
          itemStyle: { color },
          label,
        };
      return {
        type: "bar",
        name: series.name,
        ...STILL,
        data:
          chart.varyColors && chart.series.length === 1
            ? data.map((value, point) => ({ value, itemStyle: { color: accents[point % accents.length] } }))
            : data,
        ...(stacked ? { stack: "total" } : {}),
        // The suites' default gap between categories is one and a half bars wide.
        barGap: "0%",
        barCategoryGap: `${round((1.5 / (1.5 + (stacked ? 1 : chart.series.length))) * 100)}%`,
        itemStyle: { color },
        label,
      };
    }),
  };
}
