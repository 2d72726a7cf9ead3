/** A typed or pasted title as one line: lines trimmed, empty lines dropped, joined with one blank. */
export function normaliseTitle(value: string): string {
  return value
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "")
    .join(" ")
    .trim();
}

export const RENAME_MAX_LENGTH = 30;
