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

const DIGITS: Record<"1" | "2", { digits: string; units: string }> = {
  "1": { digits: "〇一二三四五六七八九", units: "十百千" },
  "2": { digits: "零壹贰叁肆伍陆柒捌玖", units: "拾佰仟" },
};
const SECTIONS = ["", "万", "亿", "万亿"];

/** A whole number in Chinese numerals: lower-case ([DBNum1]) or the financial capitals ([DBNum2]). */
export function chineseNumerals(value: number, style: "1" | "2"): string {
  const { digits, units } = DIGITS[style];
  const zero = digits[0] as string;
  if (value === 0) return zero;
  let rest = Math.abs(value);
  const groups: number[] = [];
  while (rest > 0) {
    groups.push(rest % 10_000);
    rest = Math.floor(rest / 10_000);
  }
  let out = "";
  // A zero is said once for each run of zeros between figures.
  let pendingZero = false;
  for (let g = groups.length - 1; g >= 0; g--) {
    const group = groups[g] as number;
    if (group === 0) {
      pendingZero = out !== "";
      continue;
    }
    if (out !== "" && group < 1000) pendingZero = true;
    let text = "";
    for (let place = 3; place >= 0; place--) {
      const digit = Math.floor(group / 10 ** place) % 10;
      if (digit === 0) {
        if (text !== "" || pendingZero) pendingZero = true;
        continue;
      }
      if (pendingZero && (text !== "" || out !== "")) text += zero;
      pendingZero = false;
      text += (digits[digit] as string) + (place > 0 ? (units[place - 1] as string) : "");
    }
    out += text + (SECTIONS[g] ?? "");
    pendingZero = false;
  }
  return (value < 0 ? "-" : "") + out;
}

const WEEKDAYS = "日一二三四五六";

/**
 * Formats the format reader does not know, as the office suites show them: a whole number in
 * Chinese numerals ("[DBNum1]", "[DBNum2]", alone or with General, 0 or #) and the day of the week
 * in Chinese ("aaaa" 星期四, "aaa" 四, with or without a locale such as "[$-804]").
 */
function chineseFormat(format: string, value: number): string | null {
  const numerals = /\[DBNum([12])\]/i.exec(format);
  const rest = format.replace(/\[[^\]]*\]/g, "").trim();
  if (numerals && /^(?:General|0|#)?$/i.test(rest) && Number.isSafeInteger(value))
    return chineseNumerals(value, numerals[1] as "1" | "2");
  const weekday = /^(a{3,4})$/.exec(rest);
  if (weekday && Number.isFinite(value)) {
    const day = WEEKDAYS[new Date(Date.UTC(1899, 11, 30) + Math.floor(value) * 86_400_000).getUTCDay()] as string;
    return weekday[1] === "aaaa" ? `星期${day}` : day;
  }
  return null;
}

/** Whether a cell's format is General. */
export function isGeneralFormat(format: string | number | undefined): boolean {
  return format === undefined || format === 0 || (typeof format === "string" && /^general$/i.test(format.trim()));
}

/** A number shown in a cell's format; a format that cannot be read at all shows it as General. */
export function formatNumber(format: string | number, value: number): string {
  if (typeof format === "string") {
    const special = chineseFormat(format, value);
    if (special !== null) return special;
  }
  // General shows a whole number of up to 15 figures whole, as the suites do.
  if (isGeneralFormat(format) && Number.isInteger(value) && Math.abs(value) < 1e15) return String(value);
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
