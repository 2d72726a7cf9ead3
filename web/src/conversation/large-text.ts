// A reply or reasoning part too long to lay out at once (an agent that prints a whole file): the
// conversation shows its beginning and, once the turn is over, a reply's last lines; the whole
// text is read in a plain-text view that lays it out a piece at a time.

/** Texts longer than this show as a beginning (and an end) with the rest behind "查看全文". */
export const LARGE_TEXT_CHARS = 64 * 1024;
/**
 * How much of a long text's beginning shows. One unbroken run of characters (a line of a printed
 * file without blanks) is slow to lay out and to draw the first time: measured in the window,
 * 16 K characters took about 50 ms to lay out and kept the window from drawing for up to a
 * second with software rendering; 4 K characters, about 25 ms and a few hundred.
 */
export const LARGE_TEXT_HEAD_CHARS = 4 * 1024;
/** How much of the end of a finished long text shows under the cut. */
export const LARGE_TEXT_TAIL_CHARS = 2000;
/** The plain-text view lays the text out in pieces of this many characters. */
export const FULL_TEXT_PIECE_CHARS = 8 * 1024;

const isLowSurrogate = (text: string, at: number) => {
  const code = text.charCodeAt(at);
  return code >= 0xdc00 && code <= 0xdfff;
};

/** `at` moved back off the middle of a surrogate pair, so a cut there splits no character. */
export function characterBoundary(text: string, at: number): number {
  return at > 0 && at < text.length && isLowSurrogate(text, at) ? at - 1 : at;
}

/**
 * The end of a piece of at most `size` characters from `from`: after the last line break in the
 * piece's second half, else at the size (off the middle of a character).
 */
export function pieceEnd(text: string, from: number, size: number): number {
  if (from + size >= text.length) return text.length;
  const lineEnd = text.lastIndexOf("\n", from + size - 1);
  if (lineEnd >= from + size / 2) return lineEnd + 1;
  return characterBoundary(text, from + size);
}

/** The shown beginning of a long text: its first piece, read from the first characters alone. */
export function headOf(text: string): string {
  const start = text.slice(0, LARGE_TEXT_HEAD_CHARS + 1);
  return start.slice(0, pieceEnd(start, 0, LARGE_TEXT_HEAD_CHARS));
}

/** Whether the line starting at `at` opens or closes a fenced code block. */
function isFenceLine(text: string, at: number): boolean {
  let i = at;
  while (i < at + 3 && text.charCodeAt(i) === 32) i++;
  return text.startsWith("```", i) || text.startsWith("~~~", i);
}

/** The fence lines among the lines that start before `end`, counted line start by line start:
 *  a text of megabytes in few lines is not looked at character by character. */
function fenceLinesBefore(text: string, end: number): number {
  let count = 0;
  for (let at = 0; at < end; ) {
    if (isFenceLine(text, at)) count++;
    const lineEnd = text.indexOf("\n", at);
    if (lineEnd < 0) break;
    at = lineEnd + 1;
  }
  return count;
}

/**
 * Where a long text's shown end begins (a line start when one lies within the last characters)
 * and whether that lies inside a fenced code block, whose lines then still show as code.
 */
export function tailStart(text: string, from: number): { start: number; inCode: boolean } {
  let start = Math.max(from, text.length - LARGE_TEXT_TAIL_CHARS);
  const lineStart = text.indexOf("\n", start - 1);
  if (lineStart >= 0 && lineStart + 1 < text.length) start = lineStart + 1;
  else start = characterBoundary(text, start);
  return { start, inCode: fenceLinesBefore(text, start) % 2 === 1 };
}
