// Fitting a file name into a width by cutting the middle of its stem, keeping the
// extension.

export const ELLIPSIS = "...";

/** Stem and extension: split at the last "." unless that dot is the first character. */
export function splitFileName(name: string): { stem: string; extension: string } {
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return { stem: name, extension: "" };
  return { stem: name.slice(0, dot), extension: name.slice(dot) };
}

/**
 * The text to show for `name` in `width` pixels, `measure` giving a text's width. The
 * tail keeps ⌊n × 0.4⌋ of the n kept stem characters (at least 1 when n > 1); the head
 * the rest; the largest n that fits wins. Characters are code points.
 */
export function middleTruncate(name: string, width: number, measure: (text: string) => number): string {
  const { stem, extension } = splitFileName(name);
  if (measure(name) <= width) return name;
  const available = width - measure(extension) - 2;
  if (available <= 0 || measure(ELLIPSIS) > available) return ELLIPSIS + extension;
  if (measure(stem) <= available) return stem + extension;
  const chars = Array.from(stem);
  const cut = (n: number) => {
    const tail = n <= 1 ? n : Math.max(1, Math.floor(n * 0.4));
    const head = n - tail;
    // n <= 1 keeps its character in the tail.
    return chars.slice(0, head).join("") + ELLIPSIS + (tail > 0 ? chars.slice(chars.length - tail).join("") : "");
  };
  let low = 0;
  let high = chars.length;
  let best = 0;
  while (low <= high) {
    const n = Math.floor((low + high) / 2);
    if (measure(cut(n)) <= available) {
      best = n;
      low = n + 1;
    } else {
      high = n - 1;
    }
  }
  return cut(best) + extension;
}

/** A text's width in a computed font: canvas width plus (characters − 1) × letter spacing. */
export function textWidth(context: CanvasRenderingContext2D, text: string, letterSpacing: number): number {
  const count = Array.from(text).length;
  const spacing = Number.isFinite(letterSpacing) ? letterSpacing : 0;
  return context.measureText(text).width + Math.max(0, count - 1) * spacing;
}
