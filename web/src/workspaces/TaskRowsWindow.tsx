// The task rows of one group, drawn only near the sidebar's viewport: a group of thousands of tasks
// puts a window's worth of rows in the page, and the rows above and below it stand as space. The
// virtualiser keeps each drawn row's height, so the scroll height stays as if every row were there.
import { Key } from "@solid-primitives/keyed";
import { createVirtualizer, observeElementRect } from "@tanstack/solid-virtual";
import { createMemo, createRenderEffect, createSignal, type JSX, onCleanup, onMount } from "solid-js";

/** A first guess at a task row's height, replaced by the drawn row's own. */
export const TASK_ROW_ESTIMATE_PX = 31;
/** Rows drawn beyond each edge of the viewport. */
export const TASK_ROWS_OVERSCAN = 8;

export function TaskRowsWindow<T extends { id: string }>(props: {
  /** The scrolling element that holds every group. */
  scroller: () => HTMLElement | undefined;
  tasks: readonly T[];
  label: string;
  /** A row; `ref` is given the row's element, which the window measures. */
  children: (task: () => T, ref: (element: HTMLElement) => void) => JSX.Element;
}): JSX.Element {
  let list: HTMLUListElement | undefined;
  // Where the group's rows begin within the scrolled content: the groups and headers above them.
  const [margin, setMargin] = createSignal(0);
  // (The scroller is positioned: the offsets lead up to it and do not move as it scrolls.)
  const measureMargin = () => {
    const scroller = props.scroller();
    if (!list || !scroller) return;
    let top = 0;
    let element: HTMLElement | null = list;
    while (element && element !== scroller) {
      top += element.offsetTop;
      element = element.offsetParent as HTMLElement | null;
    }
    // A list not laid out has no offsets; it keeps the last.
    if (element === scroller && Math.abs(top - margin()) >= 1) setMargin(top);
  };
  const virtualizer = createVirtualizer({
    get count() {
      return props.tasks.length;
    },
    getScrollElement: () => {
      const scroller = props.scroller();
      return scroller?.isConnected ? scroller : null;
    },
    estimateSize: () => TASK_ROW_ESTIMATE_PX,
    // A row not laid out (no size yet) keeps the estimate.
    measureElement: (element) => element.getBoundingClientRect().height || TASK_ROW_ESTIMATE_PX,
    getItemKey: (index) => props.tasks[index]?.id ?? index,
    overscan: TASK_ROWS_OVERSCAN,
    get scrollMargin() {
      return margin();
    },
    // A sidebar without a size yet (not laid out) draws a window's height of rows.
    observeElementRect: (instance, report) =>
      observeElementRect(instance, (rect) =>
        report(rect.height > 0 ? rect : { width: rect.width, height: window.innerHeight }),
      ),
  });
  onMount(() => {
    measureMargin();
    const scroller = props.scroller();
    // The groups above change height as they open, close, gain or lose tasks.
    if (scroller && typeof ResizeObserver !== "undefined") {
      const observer = new ResizeObserver(measureMargin);
      for (const child of Array.from(scroller.children)) observer.observe(child);
      observer.observe(scroller);
      onCleanup(() => observer.disconnect());
    }
    scroller?.addEventListener("scroll", measureMargin, { passive: true });
    onCleanup(() => scroller?.removeEventListener("scroll", measureMargin));
  });

  const items = () => virtualizer.getVirtualItems();
  // The tasks drawn; each keeps its row while it is drawn, whatever moves above it.
  const drawn = createMemo(() =>
    items().flatMap((item) => {
      const task = props.tasks[item.index];
      return task ? [task] : [];
    }),
  );
  const indexOf = createMemo(() => new Map(items().map((item) => [props.tasks[item.index]?.id, item.index])));
  const before = () => Math.max(0, (items()[0]?.start ?? margin()) - margin());
  const after = () => {
    const all = items();
    const last = all[all.length - 1];
    return last ? Math.max(0, virtualizer.getTotalSize() - last.end) : 0;
  };
  return (
    <ul
      ref={list}
      class="flex flex-col"
      aria-label={props.label}
      style={{ "padding-top": `${before()}px`, "padding-bottom": `${after()}px` }}
    >
      <Key each={drawn()} by="id">
        {(task) =>
          props.children(task, (element) => {
            const index = () => indexOf().get(task().id);
            // The virtualiser reads which row an element is from this mark, when it measures.
            createRenderEffect(() => element.setAttribute("data-index", String(index() ?? -1)));
            queueMicrotask(() => element.isConnected && index() !== undefined && virtualizer.measureElement(element));
          })
        }
      </Key>
    </ul>
  );
}
