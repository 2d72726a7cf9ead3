// Number formats as files hold them. Scripts write literal characters such as "¥" or "年" into a
// format without quoting them, and the office suites accept that; the format reader used here
// does not, so such characters are quoted before the format is applied.
import { SSF } from "@e965/xlsx";

/** The format with every unquoted run of non-ASCII characters put in quotes. */
export function quoteFormatLiterals(format: string): string {
  let out = "";
  let i = 0;
  while (i < format.length) {
    const ch = format[i] as string;
    if (ch === '"' || ch === "[") {
      const end = format.indexOf(ch === '"' ? '"' : "]", i + 1);
      const stop = end < 0 ? format.length : end + 1;
      out += format.slice(i, stop);
      i = stop;
    } else if (ch === "\\" || ch === "_" || ch === "*") {
      out += format.slice(i, i + 2);
      i += 2;
    } else if (ch.charCodeAt(0) > 127) {
      let j = i;
      while (j < format.length && format.charCodeAt(j) > 127) j++;
      out += `"${format.slice(i, j)}"`;
      i = j;
    } else {
      out += ch;
      i += 1;
    }
  }
  return out;
}

/** A number shown in a cell's format; a format that cannot be read at all shows it as General. */
export function formatNumber(format: string | number, value: number): string {
  try {
    return SSF.format(format, value);
  } catch {
    if (typeof format === "string") {
      try {
        return SSF.format(quoteFormatLiterals(format), value);
      } catch {
        // fall through to General
      }
    }
    return SSF.format("General", value);
  }
}
