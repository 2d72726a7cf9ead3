// The message rows of a conversation, drawn only near the list's viewport. Rows far away are not
// in the page; the virtualiser keeps every row's measured height (an estimate until it was drawn
// once), so the list's scroll height, the scroll to the end and the anchors' positions stay as if
// all rows were there.
import { createVirtualizer, observeElementRect } from "@tanstack/solid-virtual";
import { createMemo, createSignal, For, type JSX, onCleanup, Show, untrack } from "solid-js";
import type { ConversationMessage } from "../engine/message-model";
import { createRowStates, RowStates } from "./row-state";
import { hasRow, plainMessages } from "./rows";

/** The space between two rows. */
export const ROW_GAP_PX = 20;
/** Rows drawn beyond each edge of the viewport. */
export const OVERSCAN_ROWS = 6;

/** The tallest first guess at a row's height. */
const MAX_ESTIMATE_PX = 4000;
const LINE_PX = 22;

/** A first guess at a row's height, from the amount of text it holds; replaced once it is drawn. */
export function estimateRowHeight(message: ConversationMessage): number {
  if (!hasRow(message)) return 0;
  let characters = 0;
  let breaks = 0;
  let blocks = 0;
  for (const part of message.parts) {
    blocks += 1;
    if ("text" in part && typeof part.text === "string") characters += part.text.length;
  }
  // Line breaks are counted only while the guess could stay below its cap: a reply of megabytes
  // is not read through for it every time a piece arrives.
  if (Math.ceil(characters / 80) * LINE_PX < MAX_ESTIMATE_PX) {
    for (const part of message.parts) {
      if (!("text" in part) || typeof part.text !== "string") continue;
      for (let i = part.text.indexOf("\n"); i !== -1; i = part.text.indexOf("\n", i + 1)) breaks += 1;
    }
  }
  const lines = Math.ceil(characters / 80) + breaks;
  return Math.min(MAX_ESTIMATE_PX, (message.info.role === "user" ? 24 : 40) + lines * LINE_PX + blocks * 12);
}

/**
 * Each message's guess, kept with its parts: a history opened again hands over the same parts (its
 * list and messages are new at each opening), so their guesses are not made again. Only the last
 * message still grows, and its guess is not kept.
 */
const estimates = new WeakMap<ConversationMessage["parts"], number>();

export interface MessageRowPositions {
  /**
   * The top edge (viewport coordinates) of message `index`'s row: read from the row while it is
   * drawn, else from the heights kept for the rows above it. Undefined for a message without a row.
   */
  rowTop(index: number): number | undefined;
}

export function MessageRows(props: {
  /** The scrolling list that holds the rows. */
  list: () => HTMLElement | undefined;
  messages: readonly ConversationMessage[];
  /** The drawn row element of message `index`, as the row hands it over. */
  row: (index: number) => HTMLElement | undefined;
  /** Called when the rows' total height changes (rows drawn for the first time or resized). */
  onResize?: () => void;
  /**
   * Whether a conversation that arrives whole (an opened task) is about to be scrolled to its end:
   * its rows are then drawn there at once, not first at its top.
   */
  startsAtEnd?: () => boolean;
  positions?: (positions: MessageRowPositions) => void;
  children: (index: number) => JSX.Element;
}): JSX.Element {
  let container: HTMLDivElement | undefined;
  let totalSize = 0;
  const states = createRowStates();
  const firstRow = createMemo(() => props.messages.findIndex(hasRow));
  // Read once each time the list is replaced, not once for each row's key and guess: the
  // virtualiser asks for every row's key and guess whenever the number of rows changes.
  const plain = createMemo(() => plainMessages(props.messages));
  const gapAbove = (index: number) => {
    const message = plain()[index];
    return message !== undefined && hasRow(message) && index > firstRow();
  };
  const estimate = (index: number) => {
    // The plain messages behind the page's store: reading them through the store would wrap every
    // message and part of the conversation for a guess at a height.
    const all = plain();
    const message = all[index];
    if (!message) return 0;
    const last = index === all.length - 1;
    let height = last ? undefined : estimates.get(message.parts);
    if (height === undefined) {
      height = hasRow(message) ? estimateRowHeight(message) : 0;
      if (!last) estimates.set(message.parts, height);
    }
    // A message with a guess has a row: a gap above it unless it is the first row.
    return height === 0 ? 0 : height + (index > firstRow() ? ROW_GAP_PX : 0);
  };
  let rowCount = 0;
  let created: { scrollOffset: number | null } | undefined;
  // The rows beyond the viewport: none in the frame where an opened task first shows (the rows in
  // view are drawn and laid out then), a few more with each frame after it.
  let beyond = OVERSCAN_ROWS;
  const [widened, setWidened] = createSignal(0);
  let widening: number | undefined;
  const widen = () => {
    widening = requestAnimationFrame(() => {
      beyond = Math.min(OVERSCAN_ROWS, beyond + 2);
      setWidened((n) => n + 1);
      if (beyond < OVERSCAN_ROWS) widen();
      else widening = undefined;
    });
  };
  onCleanup(() => widening !== undefined && cancelAnimationFrame(widening));
  const virtualizer = createVirtualizer({
    get count() {
      const count = props.messages.length;
      // Read as the rows are counted again, before the rows to draw are: the place where the list
      // is about to be is taken as its place (the drawn range stops at the list's real end).
      if (rowCount === 0 && count > 0 && created && untrack(() => props.startsAtEnd?.() ?? false)) {
        created.scrollOffset = Number.MAX_SAFE_INTEGER;
        beyond = 0;
        if (widening !== undefined) cancelAnimationFrame(widening);
        if (typeof requestAnimationFrame === "function") widen();
        else beyond = OVERSCAN_ROWS;
      }
      rowCount = count;
      return count;
    },
    // An element not yet in the page belongs to no window; the virtualiser looks again once mounted.
    getScrollElement: () => {
      const list = props.list();
      return list?.isConnected ? list : null;
    },
    // Read without subscribing: the virtualiser asks for every row's guess and key whenever the
    // rows change, and a list of thousands of messages would otherwise be watched part by part.
    estimateSize: (index) => untrack(() => estimate(index)),
    getItemKey: (index) => untrack(() => plain()[index]?.info.id ?? index),
    get overscan() {
      widened();
      return beyond;
    },
    // A list without a size yet (not laid out, or hidden) draws a window's height of rows.
    observeElementRect: (instance, report) =>
      observeElementRect(instance, (rect) =>
        report(rect.height > 0 ? rect : { width: rect.width, height: window.innerHeight }),
      ),
    onChange: (instance) => {
      const size = instance.getTotalSize();
      if (size === totalSize) return;
      totalSize = size;
      props.onResize?.();
    },
  });
  created = virtualizer;
  const items = () => virtualizer.getVirtualItems();
  const indices = createMemo(() => items().map((item) => item.index));
  const before = () => items()[0]?.start ?? 0;
  const after = () => {
    const all = items();
    const last = all[all.length - 1];
    return last ? Math.max(0, virtualizer.getTotalSize() - last.end) : 0;
  };

  props.positions?.({
    rowTop(index) {
      const message = props.messages[index];
      if (!message || !hasRow(message)) return undefined;
      const drawn = props.row(index);
      if (drawn) return drawn.getBoundingClientRect().top;
      const start = virtualizer.measurementsCache[index]?.start;
      if (start === undefined || !container) return undefined;
      return container.getBoundingClientRect().top + start + (gapAbove(index) ? ROW_GAP_PX : 0);
    },
  });

  return (
    <RowStates.Provider value={states}>
      <Show when={firstRow() !== -1}>
        <div ref={container} style={{ "padding-top": `${before()}px`, "padding-bottom": `${after()}px` }}>
          <For each={indices()}>
            {(index) => (
              <div
                data-index={index}
                ref={(element) => queueMicrotask(() => element.isConnected && virtualizer.measureElement(element))}
                style={{ "padding-top": gapAbove(index) ? `${ROW_GAP_PX}px` : "0" }}
              >
                {props.children(index)}
              </div>
            )}
          </For>
        </div>
      </Show>
    </RowStates.Provider>
  );
}
