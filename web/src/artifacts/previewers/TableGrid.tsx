// The virtualised table grid shared by the CSV and workbook previews: only the rows and columns
// in view are drawn, with a sticky header row and row numbers. The sheet's first rows come with
// it; the rows in view beyond them are fetched as the grid scrolls.
import { createEffect, createMemo, createSignal, For, type JSX, on, onCleanup, Show, untrack } from "solid-js";
import type { PreviewScale } from "./scale";
import { columnWidths, columnWindow, fitFactor, rowHeight, rowNumberWidth, rowWindow } from "./table-grid";
import type { TableSheet } from "./table-loader";

const FONT: Record<string, string> = {
  "25": "3px",
  "50": "6px",
  "75": "9px",
  "100": "13px",
  "150": "18px",
};

export function TableGrid(props: {
  sheet: TableSheet | null;
  hasHeaderRow: boolean;
  scale: PreviewScale;
  loading: boolean;
  tabs?: JSX.Element;
  scrollRef?: (element: HTMLDivElement) => void;
  /** Under `fit`: the percentage the table is shown at. */
  onFitPercent?: (percent: number) => void;
  /** The rows in view could not be fetched. */
  onRowsFailed?: () => void;
}): JSX.Element {
  let scroller: HTMLDivElement | undefined;
  const [scroll, setScroll] = createSignal({ top: 0, left: 0 });
  // The scroll element's size, unknown until it is first laid out: no cells are drawn before, so
  // the first rows are drawn once, for the size they are shown at.
  const [size, setSize] = createSignal<{ width: number; height: number } | null>(null);
  const box = () => size() ?? { width: 800, height: 600 };
  const head = () => props.sheet?.head ?? [];
  const columns = () => props.sheet?.columnCount ?? 0;
  const header = () => (props.hasHeaderRow ? (head()[0] ?? []) : []);
  /** Where body row 0 lies among the sheet's rows. */
  const firstBody = () => (props.hasHeaderRow ? 1 : 0);
  const bodyCount = () => Math.max(0, (props.sheet?.rowCount ?? 0) - firstBody());
  // Under `fit` the whole table's width fits the view.
  const fit = createMemo(() => {
    if (props.scale !== "fit") return 1;
    const natural = columnWidths(head(), columns(), 100).reduce((sum, width) => sum + width, rowNumberWidth(100));
    return fitFactor(natural, box().width, columns());
  });
  createEffect(() => {
    if (props.scale === "fit") props.onFitPercent?.(Math.round(fit() * 100));
  });
  const height = () => rowHeight(props.scale, fit());
  const numberWidth = () => rowNumberWidth(props.scale, fit());
  const widths = createMemo(() => columnWidths(head(), columns(), props.scale, fit()));
  const fontSize = () => (props.scale === "fit" ? `${Math.round(13 * fit() * 10) / 10}px` : FONT[String(props.scale)]);
  const totalWidth = () => widths().reduce((sum, width) => sum + width, 0);
  const rowsInView = createMemo(() =>
    rowWindow(bodyCount(), height(), Math.max(0, box().height - height()), scroll().top, 12),
  );
  const columnsInView = createMemo(() =>
    columnWindow(widths(), Math.max(0, box().width - numberWidth()), scroll().left, 6),
  );
  const visibleColumns = createMemo(() => {
    const out: Array<{ index: number; left: number; width: number }> = [];
    if (!size()) return out;
    const { start, end, left } = columnsInView();
    let x = left;
    for (let index = start; index < end; index++) {
      const width = widths()[index] ?? 0;
      out.push({ index, left: numberWidth() + x, width });
      x += width;
    }
    return out;
  });
  const visibleRows = createMemo(() => {
    const out: number[] = [];
    if (!size()) return out;
    const window = rowsInView();
    for (let i = window.start; i < window.end; i++) out.push(i);
    return out;
  });

  // The rows fetched for the window in view; the newest answer wins, an older one that comes
  // later is dropped.
  const [fetched, setFetched] = createSignal<{ sheet: TableSheet | null; start: number; rows: string[][] }>({
    sheet: null,
    start: 0,
    rows: [],
  });
  let asked = 0;
  let applied = 0;
  createEffect(() => {
    const sheet = props.sheet;
    if (!size()) return;
    const { start, end } = rowsInView();
    const from = Math.max(start + firstBody(), head().length);
    const to = end + firstBody();
    if (!sheet || from >= to) return;
    const held = untrack(fetched);
    if (held.sheet === sheet && held.start <= from && held.start + held.rows.length >= to) return;
    const request = ++asked;
    sheet.rows(from, to).then(
      (rows) => {
        if (request < applied || sheet !== props.sheet) return;
        applied = request;
        setFetched({ sheet, start: from, rows });
      },
      () => {
        if (sheet === props.sheet) props.onRowsFailed?.();
      },
    );
  });
  /** Body row `index`, when it is at hand. */
  const bodyRow = (index: number): string[] | undefined => {
    const at = index + firstBody();
    if (at < head().length) return head()[at];
    const held = fetched();
    return held.sheet === props.sheet ? held.rows[at - held.start] : undefined;
  };

  let observer: ResizeObserver | undefined;
  onCleanup(() => observer?.disconnect());
  /** The scroll element exists only while there are columns to show. */
  const attach = (element: HTMLDivElement) => {
    scroller = element;
    props.scrollRef?.(element);
    const measure = () => {
      const next = { width: element.clientWidth || 800, height: element.clientHeight || 600 };
      const now = untrack(size);
      if (now?.width !== next.width || now.height !== next.height) setSize(next);
    };
    observer?.disconnect();
    // The observer's first report comes once the element is laid out, before it is painted.
    if (typeof ResizeObserver !== "undefined") {
      observer = new ResizeObserver(measure);
      observer.observe(element);
    } else measure();
  };
  // Another file or sheet starts at the top-left corner.
  createEffect(
    on(
      () => props.sheet,
      () => {
        if (!scroller) return;
        scroller.scrollTop = 0;
        scroller.scrollLeft = 0;
        place = { rows: 0, across: 0 };
        setScroll({ top: 0, left: 0 });
      },
      { defer: true },
    ),
  );

  // The place in the table, in rows down and in parts of its width across, follows the reader;
  // a new zoom shows the same row and column at the top-left corner again.
  let place = { rows: 0, across: 0 };
  const recordPlace = (element: HTMLElement) => {
    place = { rows: element.scrollTop / height(), across: element.scrollLeft / (totalWidth() + numberWidth() || 1) };
  };
  createEffect(
    on(
      height,
      () => {
        if (!scroller) return;
        const top = Math.round(place.rows * height());
        const left = Math.round(place.across * (totalWidth() + numberWidth()));
        scroller.scrollTop = top;
        scroller.scrollLeft = left;
        setScroll({ top: scroller.scrollTop, left: scroller.scrollLeft });
      },
      { defer: true },
    ),
  );

  // The text is read where it is shown: a fetched row fills cells that are already drawn.
  const cell = (text: () => string, left: number, width: number, extra: JSX.CSSProperties = {}) => (
    <div
      role="gridcell"
      title={text()}
      class="absolute top-0 h-full truncate border-b border-r border-gray-slate-4 px-[6px]"
      style={{ left: `${left}px`, width: `${width}px`, "line-height": `${height()}px`, ...extra }}
    >
      {text()}
    </div>
  );

  return (
    <div class="relative flex h-full flex-col" style={{ "font-size": fontSize() }}>
      <Show when={props.loading}>
        <p role="status" aria-live="polite" class="absolute right-[8px] top-[4px] z-30 text-[12px]">
          加载中...
        </p>
      </Show>
      <Show
        when={columns() > 0}
        fallback={
          <p class="flex flex-1 items-center justify-center text-[13px] text-gray-slate-10">
            {props.loading ? "" : "该文件没有可展示的内容"}
          </p>
        }
      >
        <div
          ref={attach}
          role="grid"
          aria-busy={props.loading}
          aria-rowcount={bodyCount() + 1}
          aria-colcount={columns() + 1}
          // A Tab stop: the arrows and PageDown scroll the rows and columns beyond its edges.
          tabIndex={0}
          class="relative min-h-0 flex-1 overflow-auto bg-white [outline-offset:-2px]"
          onScroll={(event) => {
            recordPlace(event.currentTarget);
            setScroll({ top: event.currentTarget.scrollTop, left: event.currentTarget.scrollLeft });
          }}
        >
          <div
            style={{
              position: "relative",
              height: `${rowsInView().space + height()}px`,
              width: `${totalWidth() + numberWidth()}px`,
            }}
          >
            <div
              role="row"
              aria-rowindex={1}
              class="sticky top-0 z-20 bg-gray-slate-2 font-medium"
              style={{ height: `${height()}px`, width: `${totalWidth() + numberWidth()}px` }}
            >
              <div
                role="columnheader"
                class="sticky left-0 z-30 h-full border-b border-r border-gray-slate-4 bg-gray-slate-2 text-center"
                style={{ width: `${numberWidth()}px`, "line-height": `${height()}px`, position: "absolute" }}
              >
                #
              </div>
              <For each={visibleColumns()}>
                {(column) => (
                  <div
                    role="columnheader"
                    title={header()[column.index] ?? ""}
                    class="absolute top-0 h-full truncate border-b border-r border-gray-slate-4 px-[6px]"
                    style={{ left: `${column.left}px`, width: `${column.width}px`, "line-height": `${height()}px` }}
                  >
                    {header()[column.index] ?? ""}
                  </div>
                )}
              </For>
            </div>
            <For each={visibleRows()}>
              {(index) => (
                <div
                  role="row"
                  aria-rowindex={index + 2}
                  class="absolute left-0"
                  style={{
                    top: `${rowsInView().top(index) + height()}px`,
                    height: `${height()}px`,
                    width: `${totalWidth() + numberWidth()}px`,
                  }}
                >
                  <div
                    role="rowheader"
                    class="absolute top-0 z-10 h-full border-b border-r border-gray-slate-4 bg-gray-slate-2 text-center text-gray-slate-10"
                    style={{ left: `${scroll().left}px`, width: `${numberWidth()}px`, "line-height": `${height()}px` }}
                  >
                    {index + 1}
                  </div>
                  <For each={visibleColumns()}>
                    {(column) => cell(() => bodyRow(index)?.[column.index] ?? "", column.left, column.width)}
                  </For>
                </div>
              )}
            </For>
          </div>
        </div>
      </Show>
      {props.tabs}
    </div>
  );
}
