// Geometry of the table grid: column widths, and which rows are on screen. The web view caps an
// element's height at 33,554,428 px, so a long table's scroll space is scaled down to stay well
// below it and the scroll offset is mapped back onto the real rows.
import type { PreviewScale } from "./scale";

export const MAX_SCROLL_SPACE = 16_000_000;

/** The grid's factor at a scale; `fit` takes the factor that fits the table's width (1 until known). */
export const scaleFactor = (scale: PreviewScale, fit = 1) => (scale === "fit" ? fit : scale / 100);

export function rowHeight(scale: PreviewScale, fit = 1) {
  return Math.round(32 * scaleFactor(scale, fit));
}
export function rowNumberWidth(scale: PreviewScale, fit = 1) {
  return Math.round(56 * scaleFactor(scale, fit));
}

/**
 * The factor that fits the whole table (row numbers and every column at 100 %) into the view's
 * width, within the zoom menu's range (25 % to 150 %). Each column's width is rounded on its own,
 * so half a pixel per column is kept free.
 */
export function fitFactor(naturalWidth: number, viewport: number, columns: number): number {
  if (naturalWidth <= 0 || viewport <= 0) return 1;
  return Math.min(1.5, Math.max(0.25, (viewport - (columns + 1) / 2) / naturalWidth));
}

/** Display units of a cell: characters above U+00FF count twice. */
export function displayUnits(text: string): number {
  let units = 0;
  for (const char of text) units += (char.codePointAt(0) ?? 0) > 255 ? 2 : 1;
  return units;
}

/** The rows (header included) whose widest cells set the columns' widths. */
export const MEASURED_ROWS = 200;

/** What the grid knows of a sheet before it fetches any row. */
export interface SheetShape {
  /** Rows, a header row included. */
  rowCount: number;
  /** The longest row's length. */
  columnCount: number;
  /** The first MEASURED_ROWS rows: the columns' widths, and the first screens, come from them. */
  head: string[][];
}

export function sheetShape(rows: string[][]): SheetShape {
  let columnCount = 0;
  for (const row of rows) if (row.length > columnCount) columnCount = row.length;
  return { rowCount: rows.length, columnCount, head: rows.slice(0, MEASURED_ROWS) };
}

/** Widths from the widest cell of the first MEASURED_ROWS rows (header included). */
export function columnWidths(rows: string[][], columns: number, scale: PreviewScale, fit = 1): number[] {
  const units = new Array<number>(columns).fill(0);
  for (const row of rows.slice(0, MEASURED_ROWS))
    row.forEach((cell, column) => {
      units[column] = Math.max(units[column] ?? 0, displayUnits(cell));
    });
  return units.map((u) => Math.round(Math.min(360, Math.max(72, u * 7 + 24)) * scaleFactor(scale, fit)));
}

export interface RowWindow {
  /** Height of the scroll space (at most MAX_SCROLL_SPACE). */
  space: number;
  start: number;
  end: number;
  /** Top of row i inside the scroll space. */
  top(i: number): number;
}

/** Rows to draw for a scroll offset; `overscan` rows on either side. */
export function rowWindow(
  count: number,
  height: number,
  viewport: number,
  scrollTop: number,
  overscan = 6,
  maxSpace = MAX_SCROLL_SPACE,
): RowWindow {
  const total = count * height;
  const space = Math.min(total, maxSpace);
  // Where the viewport's top lies in the full table: the scaled offset maps 0..space-viewport
  // onto 0..total-viewport, so the last row is reached at the end of the scroll space.
  const scrollRange = Math.max(0, space - viewport);
  const clamped = Math.min(Math.max(0, scrollTop), scrollRange);
  const realTop = scrollRange > 0 ? (clamped / scrollRange) * Math.max(0, total - viewport) : 0;
  const first = Math.floor(realTop / Math.max(1, height));
  const visible = Math.ceil(viewport / Math.max(1, height)) + 1;
  const start = Math.max(0, first - overscan);
  const end = Math.min(count, first + visible + overscan);
  return { space, start, end, top: (i) => clamped + (i * height - realTop) };
}

/** Columns to draw for a horizontal offset, from the column widths. */
export function columnWindow(widths: number[], viewport: number, scrollLeft: number, overscan = 2) {
  let start = 0;
  let left = 0;
  while (start < widths.length && left + (widths[start] ?? 0) <= scrollLeft) left += widths[start++] ?? 0;
  let end = start;
  let right = left;
  while (end < widths.length && right < scrollLeft + viewport) right += widths[end++] ?? 0;
  const from = Math.max(0, start - overscan);
  for (let i = from; i < start; i++) left -= widths[i] ?? 0;
  return { start: from, end: Math.min(widths.length, end + overscan), left };
}
