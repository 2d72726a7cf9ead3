// Which formulas the preview computes. The spreadsheet engine computes most formulas as the
// office suites do, but not all: a value is shown only for formulas whose every function was
// compared with the suite's results (tests/fixtures/office, formulas.json), and never for the
// kinds the engine is known to compute otherwise. Those show the formula's own text.
import { quoteFormatLiterals } from "./number-format";

// Functions whose results were compared with the suite's, cell by cell.
const PROVEN = new Set(
  (
    "ABS ADDRESS AND AVERAGE AVERAGEIF AVERAGEIFS CEILING CHAR CHOOSE CODE COLUMN CONCATENATE COUNT " +
    "COUNTA COUNTBLANK COUNTIF COUNTIFS DATE DATEDIF DATEVALUE DAY DAYS DAYS360 EDATE EOMONTH EVEN " +
    "EXACT EXP FACT FALSE FIND FIXED FLOOR FV GCD HLOOKUP HOUR IF IFERROR IFNA IFS INDEX INDIRECT INT " +
    "ISBLANK ISERROR ISEVEN ISLOGICAL ISNA ISNUMBER ISODD ISTEXT LARGE LCM LEFT LEN LN LOG10 LOOKUP " +
    "LOWER MATCH MAX MAXIFS MEDIAN MID MIN MINIFS MINUTE MOD MODE MONTH MROUND NA NETWORKDAYS NOT NOW " +
    "NPV OFFSET OR PERCENTILE PI PMT POWER PRODUCT PROPER PV QUARTILE QUOTIENT RANK REPLACE REPT RIGHT " +
    "ROUND ROUNDDOWN ROUNDUP ROW ROWS SEARCH SIGN SMALL SQRT STDEV SUBSTITUTE SUM SUMIF SUMIFS " +
    "SUMPRODUCT SUMSQ SWITCH TEXT TEXTJOIN TIME TODAY TRIM TRUE TRUNC TYPE UPPER VALUE VARP VLOOKUP " +
    "WEEKDAY WEEKNUM WORKDAY XOR YEAR YEARFRAC"
  ).split(" "),
);

// Kinds the engine computes otherwise than the suites, as they look once the formula's text
// literals are blanked.
const DIVERGENT: [RegExp, string][] = [
  // The engine takes "--" of a range as one number.
  [/\bSUMPRODUCT\s*\(.*--/i, 'SUMPRODUCT over "--"'],
  // A reference through a run of sheets ("一月:三月!B2").
  [/(?:'[^']*'|[^\s!:(),;'"=+\-*/&<>^{}]+):(?:'[^']*'|[^\s!:(),;'"=+\-*/&<>^{}]+)!/, "a reference across sheets"],
  // A table's structured reference ("Orders[金额]"), or a reference into another workbook.
  [/\[/, "a structured or external reference"],
];

/** The formula with the text of every string literal blanked (its quotes kept). */
export function withoutStrings(formula: string): string {
  return formula.replace(/"(?:[^"]|"")*"/g, '""');
}

/** The names of the functions a formula calls, upper-cased, without the file's "_xlfn." prefixes. */
export function calledFunctions(formula: string): string[] {
  return [...withoutStrings(formula).matchAll(/([A-Za-z_][A-Za-z0-9_.]*)\s*\(/g)].map((match) =>
    (match[1] as string).replace(/^(?:_xlfn\.|_xlws\.)+/i, "").toUpperCase(),
  );
}

/** Whether the formula refers to one of the workbook's defined names. */
function usesName(formula: string, names: readonly string[]): boolean {
  const plain = withoutStrings(formula).replace(/'[^']*'!/g, "!");
  return names.some((name) => {
    const escaped = name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    return new RegExp(`(?<![\\p{L}\\p{N}_.!$])${escaped}(?![\\p{L}\\p{N}_.(!])`, "iu").test(plain);
  });
}

/**
 * Why the preview shows the formula's text instead of the engine's result: a kind the engine
 * computes otherwise than the suites, a function never compared with theirs, or a defined name
 * (the engine reads few of them as the suites do). Null when its result can be shown.
 */
export function uncomputableKind(formula: string, definedNames: readonly string[] = []): string | null {
  // The suites count DATEDIF's "md" unit from the month before the end date (a negative number
  // may come).
  if (/\bDATEDIF\s*\(.*"md"/i.test(formula)) return "DATEDIF with the unit md";
  const plain = withoutStrings(formula);
  for (const [pattern, kind] of DIVERGENT) if (pattern.test(plain)) return kind;
  const unproven = calledFunctions(formula).find((name) => !PROVEN.has(name));
  if (unproven) return `the function ${unproven}`;
  if (usesName(formula, definedNames)) return "a defined name";
  return null;
}

/**
 * The formula with the format of each TEXT call quoted where it holds characters the engine's
 * format reader does not take unquoted ("yyyy年m月d日", "¥#,##0.00"), as the suites read them.
 */
export function withQuotedTextFormats(formula: string): string {
  let out = "";
  const calls: string[] = [];
  let i = 0;
  while (i < formula.length) {
    const ch = formula[i] as string;
    if (ch === '"') {
      const literal = /^"(?:[^"]|"")*"/.exec(formula.slice(i))?.[0] ?? formula.slice(i);
      const before = out.trimEnd().at(-1);
      if (calls.at(-1) === "TEXT" && before === ",") {
        const format = literal.slice(1, -1).replaceAll('""', '"');
        out += `"${quoteFormatLiterals(format).replaceAll('"', '""')}"`;
      } else out += literal;
      i += literal.length;
      continue;
    }
    if (ch === "(") {
      const name = /([A-Za-z_][A-Za-z0-9_.]*)\s*$/.exec(out)?.[1] ?? "";
      calls.push(name.replace(/^(?:_xlfn\.)+/i, "").toUpperCase());
    } else if (ch === ")") calls.pop();
    out += ch;
    i += 1;
  }
  return out;
}
