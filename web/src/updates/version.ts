// Version texts as the update gate compares them: trim, drop one leading "v" or "V", cut at
// the first "-" or "+", then one to three dot-separated numbers (missing ones are 0).
// Anything else cannot be compared and never counts as older.

export type VersionNumbers = readonly [number, number, number];

export function parseVersion(text: string): VersionNumbers | null {
  let core = text.trim();
  if (core.startsWith("v") || core.startsWith("V")) core = core.slice(1);
  const cut = core.search(/[-+]/);
  if (cut >= 0) core = core.slice(0, cut);
  const parts = core.split(".");
  if (parts.length < 1 || parts.length > 3 || parts.some((p) => !/^\d+$/.test(p))) return null;
  const numbers = parts.map(Number);
  while (numbers.length < 3) numbers.push(0);
  return [numbers[0]!, numbers[1]!, numbers[2]!];
}

/** True only when both texts are versions and `a` is lower at the first place they differ. */
export function isOlderVersion(a: string, b: string): boolean {
  const x = parseVersion(a);
  const y = parseVersion(b);
  if (!x || !y) return false;
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i]! < y[i]!;
  return false;
}
