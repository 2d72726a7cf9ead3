// CSV and workbook previews: the table is loaded (in the worker for larger files, which keeps its
// rows) and shown in the virtualised grid; workbooks get a tab per sheet.
import { createEffect, createSignal, For, type JSX, Match, on, onCleanup, Switch } from "solid-js";
import type { PreviewerProps } from "./scale";
import { previewScrollKeeper } from "./scroll-keeper";
import { TableGrid } from "./TableGrid";
import {
  isCancellation,
  type TableDocument,
  type TableSheet,
  tableLoader,
  TablePreviewSizeLimitError,
} from "./table-loader";
import type { TableKind } from "./table-parse";

type View = { state: "loading" } | { state: "ready" } | { state: "failed" } | { state: "too-large"; size: number };

export function TablePreview(props: PreviewerProps & { kind: TableKind }): JSX.Element {
  const loader = tableLoader(props.kind);
  const keeper = previewScrollKeeper(() => props.focused);
  const [view, setView] = createSignal<View>({ state: "loading" });
  const [shown, setShown] = createSignal<TableSheet | null>(null);
  const [sheets, setSheets] = createSignal<string[]>([]);
  const [sheet, setSheet] = createSignal("");
  const [document, setDocument] = createSignal<TableDocument | null>(null);
  let loadControl: AbortController | null = null;
  let sheetControl: AbortController | null = null;
  let lastPath = "";
  let scroller: HTMLElement | null = null;
  onCleanup(() => {
    loadControl?.abort();
    sheetControl?.abort();
    loader.clear();
  });

  const fail = () => {
    loader.clear();
    setView({ state: "failed" });
    props.onResult(false);
  };

  createEffect(
    on([() => props.path, () => props.reloadKey], async ([path]) => {
      loadControl?.abort();
      sheetControl?.abort();
      const control = new AbortController();
      loadControl = control;
      keeper.capture();
      keeper.pause(true);
      const samePath = path === lastPath;
      if (!samePath) setShown(null);
      lastPath = path;
      setView({ state: "loading" });
      try {
        const opened = await loader.load(path, control.signal);
        const wanted = samePath && opened.sheetNames.includes(sheet()) ? sheet() : (opened.sheetNames[0] ?? "");
        const table = await opened.getSheet(wanted, control.signal);
        if (control.signal.aborted) return;
        setDocument(opened);
        setSheets(opened.sheetNames);
        setSheet(wanted);
        keeper.follow(scroller, path, wanted);
        setShown(table);
        setView({ state: "ready" });
        keeper.pause(false);
        keeper.restore();
        props.onResult(true);
      } catch (error) {
        if (isCancellation(error) || control.signal.aborted) return;
        if (error instanceof TablePreviewSizeLimitError) {
          setView({ state: "too-large", size: error.size });
          props.onResult("too-large");
          return;
        }
        fail();
      }
    }),
  );

  const chooseSheet = async (name: string) => {
    const opened = document();
    if (!opened || name === sheet()) return;
    sheetControl?.abort();
    const control = new AbortController();
    sheetControl = control;
    keeper.capture();
    keeper.pause(true);
    setView({ state: "loading" });
    try {
      const table = await opened.getSheet(name, control.signal);
      if (control.signal.aborted) return;
      setSheet(name);
      // Each sheet comes back where the reader left it.
      keeper.follow(scroller, props.path, name);
      setShown(table);
      setView({ state: "ready" });
      keeper.pause(false);
      keeper.restore();
    } catch (error) {
      if (isCancellation(error) || control.signal.aborted) return;
      fail();
    }
  };

  const tabs = () =>
    props.kind === "spreadsheet" && sheets().length > 1 ? (
      <div
        role="tablist"
        aria-label="工作表"
        class="flex shrink-0 gap-[4px] overflow-x-auto border-t border-gray-slate-4 bg-gray-slate-1 px-[8px] py-[6px]"
      >
        <For each={sheets()}>
          {(name) => (
            <button
              type="button"
              role="tab"
              aria-selected={name === sheet()}
              disabled={view().state === "loading"}
              title={name}
              onClick={() => void chooseSheet(name)}
              class="max-w-[160px] shrink-0 truncate rounded-[4px] px-[8px] py-[2px] text-[12px] text-gray-slate-11 hover:bg-gray-slate-3 disabled:cursor-default aria-selected:bg-gray-slate-3 aria-selected:font-medium aria-selected:text-gray-slate-12"
            >
              {name}
            </button>
          )}
        </For>
      </div>
    ) : undefined;

  return (
    <Switch>
      <Match when={view().state === "failed"}>{props.errorView()}</Match>
      <Match when={view().state === "too-large" && (view() as { size: number })}>
        {(large) => props.tooLargeView?.(large().size) ?? props.errorView()}
      </Match>
      <Match when={view().state === "loading" && (shown()?.rowCount ?? 0) === 0}>{props.loadingView()}</Match>
      <Match when={true}>
        <TableGrid
          sheet={shown()}
          hasHeaderRow={props.kind === "csv"}
          scale={props.scale}
          loading={view().state === "loading"}
          tabs={tabs()}
          onRowsFailed={fail}
          onFitPercent={props.onFitPercent}
          scrollRef={(element) => {
            scroller = element;
            keeper.follow(element, props.path, sheet());
          }}
        />
      </Match>
    </Switch>
  );
}
