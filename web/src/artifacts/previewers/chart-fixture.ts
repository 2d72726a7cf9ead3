// Test fixture: chart parts (c:chartSpace) as decks written by scripts and office suites hold them.

const NS =
  'xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" ' +
  'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"';

export interface SeriesFixture {
  name: string;
  values: (number | null)[];
  /** "RRGGBB" or "accentN" of the series' fill. */
  fill?: string;
  labels?: boolean;
}

const fill = (given: string | undefined) =>
  given === undefined
    ? ""
    : `<c:spPr><a:solidFill>${/^accent/.test(given) ? `<a:schemeClr val="${given}"/>` : `<a:srgbClr val="${given}"/>`}</a:solidFill></c:spPr>`;

function cached(kind: "str" | "num", values: (string | number | null)[]) {
  const points = values
    .map((value, index) => (value === null ? "" : `<c:pt idx="${index}"><c:v>${value}</c:v></c:pt>`))
    .join("");
  return `<c:${kind}Cache>${kind === "num" ? "<c:formatCode>General</c:formatCode>" : ""}<c:ptCount val="${values.length}"/>${points}</c:${kind}Cache>`;
}

export function seriesXml(index: number, series: SeriesFixture, categories: string[]): string {
  return (
    `<c:ser><c:idx val="${index}"/><c:order val="${index}"/>` +
    `<c:tx><c:strRef><c:f>Sheet1!$${"BCDE"[index]}$1</c:f>${cached("str", [series.name])}</c:strRef></c:tx>` +
    fill(series.fill) +
    (series.labels ? '<c:dLbls><c:showVal val="1"/></c:dLbls>' : "") +
    `<c:cat><c:strRef><c:f>Sheet1!$A$2:$A$5</c:f>${cached("str", categories)}</c:strRef></c:cat>` +
    `<c:val><c:numRef><c:f>Sheet1!$B$2:$B$5</c:f>${cached("num", series.values)}</c:numRef></c:val></c:ser>`
  );
}

/** A title as the suites write a formatted one: runs of their own formatting in one paragraph. */
export function richTitle(...runs: string[]): string {
  const body = runs.map(
    (text, index) => `<a:r><a:rPr lang="zh-CN" b="${index % 2}" sz="1800"/><a:t>${text}</a:t></a:r>`,
  );
  return `<c:title><c:tx><c:rich><a:bodyPr/><a:p><a:pPr><a:defRPr/></a:pPr>${body.join("")}</a:p></c:rich></c:tx><c:overlay val="0"/></c:title>`;
}

/** A chart part whose plot area holds `plots` (each an element such as `<c:barChart>…`). */
export function chartSpaceXml(options: {
  title?: string;
  plots: string[];
  legend?: string;
  autoTitleDeleted?: boolean;
}) {
  return (
    `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><c:chartSpace ${NS}><c:chart>` +
    (options.title ?? "") +
    (options.autoTitleDeleted === undefined ? "" : `<c:autoTitleDeleted val="${options.autoTitleDeleted ? 1 : 0}"/>`) +
    `<c:plotArea><c:layout/>${options.plots.join("")}</c:plotArea>` +
    (options.legend ? `<c:legend><c:legendPos val="${options.legend}"/><c:overlay val="0"/></c:legend>` : "") +
    '<c:plotVisOnly val="1"/></c:chart></c:chartSpace>'
  );
}

/** One plot of a chart part, e.g. plotXml("barChart", '<c:barDir val="col"/>…', series, categories). */
export function plotXml(element: string, settings: string, series: SeriesFixture[], categories: string[]): string {
  return `<c:${element}>${settings}${series.map((s, index) => seriesXml(index, s, categories)).join("")}<c:axId val="1"/><c:axId val="2"/></c:${element}>`;
}

export function parseChartPart(xml: string): Element {
  return new DOMParser().parseFromString(xml, "application/xml").documentElement;
}
