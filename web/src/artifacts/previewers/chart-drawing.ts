// Slide charts drawn as SVG text by the chart library's server-side renderer: a still picture
// that needs no script in the preview's frame and no canvas, loaded with the first chart shown.
import { BarChart, LineChart, PieChart } from "echarts/charts";
import { GridComponent, LegendComponent, TitleComponent } from "echarts/components";
import { init, use } from "echarts/core";
import { SVGRenderer } from "echarts/renderers";
import { chartOption } from "./chart-option";
import type { DrawableChart } from "./chart-part";

let registered = false;

/** The chart drawn at `size` (px) as an SVG document's text. */
export function drawChartSvg(
  chart: DrawableChart,
  size: { width: number; height: number },
  themeColors?: ReadonlyMap<string, string>,
): string {
  if (!registered) {
    use([BarChart, LineChart, PieChart, GridComponent, LegendComponent, TitleComponent, SVGRenderer]);
    registered = true;
  }
  const width = Math.max(1, Math.round(size.width));
  const height = Math.max(1, Math.round(size.height));
  const drawing = init(null, null, { renderer: "svg", ssr: true, width, height });
  try {
    drawing.setOption(chartOption(chart, { width, height }, themeColors));
    return drawing.renderToSVGString();
  } finally {
    drawing.dispose();
  }
}
