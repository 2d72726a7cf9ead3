// The reader's place in a document drawn as a column of blocks (pages, slides): the block at
// the top of the view and how far into it. A change of zoom moves every block, so the place,
// not the pixel offset, is what brings the same part of the document back to the top.

export interface Place {
  /** The block at the top of the view. */
  index: number;
  /** How far into that block the view begins, from 0 (its top) to 1 (its bottom). */
  fraction: number;
}

/** Blocks one below the other: each one's top (as a scroll offset) and height. */
export interface Column {
  tops: number[];
  heights: number[];
}

/** Blocks of the given heights from `start` on, `gap` apart. */
export function stackedColumn(start: number, heights: number[], gap: number): Column {
  const tops: number[] = [];
  let top = start;
  for (const height of heights) {
    tops.push(top);
    top += height + gap;
  }
  return { tops, heights };
}

/** The place at scroll offset `offset`; a gap counts as the end of the block above it. */
export function placeAt(column: Column, offset: number): Place {
  const count = column.tops.length;
  let index = 0;
  while (index + 1 < count && column.tops[index + 1]! <= offset) index++;
  const height = column.heights[index] ?? 0;
  const into = Math.max(0, Math.min(height, offset - (column.tops[index] ?? 0)));
  return { index, fraction: height > 0 ? into / height : 0 };
}

/** The scroll offset that shows `place` at the top of the view. */
export function offsetOf(column: Column, place: Place): number {
  const index = Math.min(place.index, column.tops.length - 1);
  if (index < 0) return 0;
  return Math.round(column.tops[index]! + column.heights[index]! * place.fraction);
}

/** The column of elements laid out in a scrolling element, as drawn now. */
export function measuredColumn(scroller: HTMLElement, blocks: Element[]): Column {
  const origin = scroller.getBoundingClientRect().top - scroller.scrollTop;
  const rects = blocks.map((block) => block.getBoundingClientRect());
  return { tops: rects.map((rect) => rect.top - origin), heights: rects.map((rect) => rect.height) };
}
