// The virtualised table grid shared by the CSV and workbook previews: only the rows and columns
// in view are drawn, with a sticky header row and row numbers.
import { createEffect, createMemo, createSignal, For, type JSX, on, onCleanup, Show } from "solid-js";
import type { PreviewScale } from "./scale";
import { columnWidths, columnWindow, fitFactor, rowHeight, rowNumberWidth, rowWindow } from "./table-grid";

const FONT: Record<string, string> = {
  "25": "3px",
  "50": "6px",
  "75": "9px",
  "100": "13px",
  "150": "18px",
};

export function TableGrid(props: {
  rows: string[][];
  hasHeaderRow: boolean;
  scale: PreviewScale;
  loading: boolean;
  tabs?: JSX.Element;
  scrollRef?: (element: HTMLDivElement) => void;
  /** Under `fit`: the percentage the table is shown at. */
  onFitPercent?: (percent: number) => void;
}): JSX.Element {
  let scroller: HTMLDivElement | undefined;
  const [scroll, setScroll] = createSignal({ top: 0, left: 0 });
  const [size, setSize] = createSignal({ width: 800, height: 600 });
  const columns = createMemo(() => props.rows.reduce((most, row) => Math.max(most, row.length), 0));
  const header = () => (props.hasHeaderRow ? (props.rows[0] ?? []) : []);
  const body = () => (props.hasHeaderRow ? props.rows.slice(1) : props.rows);
  // Under `fit` the whole table's width fits the view.
  const fit = createMemo(() => {
    if (props.scale !== "fit") return 1;
    const natural = columnWidths(props.rows, columns(), 100).reduce((sum, width) => sum + width, rowNumberWidth(100));
    return fitFactor(natural, size().width, columns());
  });
  createEffect(() => {
    if (props.scale === "fit") props.onFitPercent?.(Math.round(fit() * 100));
  });
  const height = () => rowHeight(props.scale, fit());
  const numberWidth = () => rowNumberWidth(props.scale, fit());
  const widths = createMemo(() => columnWidths(props.rows, columns(), props.scale, fit()));
  const fontSize = () => (props.scale === "fit" ? `${Math.round(13 * fit() * 10) / 10}px` : FONT[String(props.scale)]);
  const totalWidth = () => widths().reduce((sum, width) => sum + width, 0);
  const rowsInView = createMemo(() =>
    rowWindow(body().length, height(), Math.max(0, size().height - height()), scroll().top, 12),
  );
  const columnsInView = createMemo(() =>
    columnWindow(widths(), Math.max(0, size().width - numberWidth()), scroll().left, 6),
  );
  const visibleColumns = createMemo(() => {
    const { start, end, left } = columnsInView();
    const out: Array<{ index: number; left: number; width: number }> = [];
    let x = left;
    for (let index = start; index < end; index++) {
      const width = widths()[index] ?? 0;
      out.push({ index, left: numberWidth() + x, width });
      x += width;
    }
    return out;
  });
  const visibleRows = createMemo(() => {
    const window = rowsInView();
    const out: number[] = [];
    for (let i = window.start; i < window.end; i++) out.push(i);
    return out;
  });

  let observer: ResizeObserver | undefined;
  onCleanup(() => observer?.disconnect());
  /** The scroll element exists only while there are columns to show. */
  const attach = (element: HTMLDivElement) => {
    scroller = element;
    props.scrollRef?.(element);
    const measure = () => setSize({ width: element.clientWidth || 800, height: element.clientHeight || 600 });
    measure();
    observer?.disconnect();
    if (typeof ResizeObserver !== "undefined") {
      observer = new ResizeObserver(measure);
      observer.observe(element);
    }
  };
  // Another file or sheet starts at the top-left corner.
  createEffect(
    on(
      () => props.rows,
      () => {
        if (!scroller) return;
        scroller.scrollTop = 0;
        scroller.scrollLeft = 0;
        setScroll({ top: 0, left: 0 });
      },
      { defer: true },
    ),
  );

  const cell = (text: string, left: number, width: number, extra: JSX.CSSProperties = {}) => (
    <div
      role="gridcell"
      title={text}
      class="absolute top-0 h-full truncate border-b border-r border-gray-slate-4 px-[6px]"
      style={{ left: `${left}px`, width: `${width}px`, "line-height": `${height()}px`, ...extra }}
    >
      {text}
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
          aria-rowcount={body().length + 1}
          aria-colcount={columns() + 1}
          class="relative min-h-0 flex-1 overflow-auto bg-white"
          onScroll={(event) => setScroll({ top: event.currentTarget.scrollTop, left: event.currentTarget.scrollLeft })}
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
                    {(column) => cell(body()[index]?.[column.index] ?? "", column.left, column.width)}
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
