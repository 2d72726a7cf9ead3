import { readFileSync } from "node:fs";
import { join } from "node:path";
import { SSF, utils, write } from "@e965/xlsx";
import { beforeAll, describe, expect, it } from "vitest";
import { startFormulaEngine } from "./formula-engine-support";
import { quoteFormatLiterals } from "./number-format";
import { parseTablePreview } from "./table-parse";

const OFFICE = join(__dirname, "../../../../tests/fixtures/office");

interface Reference {
  formula: string;
  type: "n" | "s" | "b" | "e" | "d";
  value: number | string | boolean;
  shown: string;
  format: string;
}

/** Whether the preview's text for a cell is what the office suite computed and shows. */
function agrees(shown: string, ref: Reference): boolean {
  const general = ref.format === "General";
  if (shown !== "" && shown === ref.shown) return true;
  switch (ref.type) {
    case "b":
      return shown === (ref.value ? "TRUE" : "FALSE");
    case "s":
    case "e":
      return shown === ref.value;
    case "d":
      // A date in the cell's format as the suite shows it; in a General cell, the same date.
      return general ? shown === SSF.format("yyyy-mm-dd", ref.value as number) : shown === ref.shown;
    case "n": {
      if (!general) return shown === ref.shown;
      // General shows as many digits as fit; the leading nine must be the suite's.
      const number = Number(shown);
      return shown !== "" && Number(number.toPrecision(9)) === Number((ref.value as number).toPrecision(9));
    }
  }
}

/** Every formula cell of a workbook as the preview shows it, against what the suite showed. */
function compareWithSuite(workbook: string, values: string) {
  const reference = JSON.parse(readFileSync(join(OFFICE, values), "utf8")) as Record<string, Reference>;
  const table = parseTablePreview(readFileSync(join(OFFICE, workbook)), "spreadsheet");
  const differences: string[] = [];
  const shownAsText: string[] = [];
  for (const [key, ref] of Object.entries(reference)) {
    const bang = key.lastIndexOf("!");
    const { r, c } = utils.decode_cell(key.slice(bang + 1));
    const shown = table.rows(key.slice(0, bang))[r]?.[c] ?? "";
    // Shown as the formula, as a person reads it: without the file's prefixes of newer functions.
    if (shown === ref.formula.replaceAll("_xlfn.", "")) shownAsText.push(key);
    else if (!agrees(shown, ref))
      differences.push(`${key} ${ref.formula}: ${shown} where the suite shows ${ref.shown}`);
  }
  return { table, count: Object.keys(reference).length, differences, shownAsText };
}

// What the preview shows as the formula's text rather than risk a wrong value, by the kind of
// formula: each is a kind the engine computes otherwise than the suite, or one the suite
// cannot compute either.
const SHOWN_AS_TEXT: Record<string, string> = {
  // Errors, where the file stored none: the suite gives the same four, but an error of the
  // engine's own elsewhere stands where the suite gives a value (HOUR of a time written as text).
  "汇总!B49": "an error (#DIV/0!)",
  "汇总!B50": "an error (#N/A of a lookup)",
  "汇总!B51": "an error (#VALUE!)",
  "汇总!B52": "an error (#N/A)",
  "更多!B45": "an error of the engine's own (HOUR of a time as text)",
  "销售 日期!B6": "DATEDIF with the unit md",
  "更多!B54": "a defined name (a constant)",
  "更多!B55": "a defined name (a range)",
  "更多!B58": 'SUMPRODUCT over a "--" comparison',
  "更多!B59": 'SUMPRODUCT over a "--" comparison',
  "更多!B60": 'SUMPRODUCT over a "--" comparison',
  "更多!B61": 'SUMPRODUCT over a "--" comparison',
  "更多!B62": "a reference across sheets",
  "更多!B63": "a structured reference to a table",
  "更多!B64": "UNIQUE, a function of spilled arrays",
};

describe("formula results", () => {
  beforeAll(startFormulaEngine);

  it.each([
    ["formulas.xlsx", "formulas.json"],
    // Every result stored as 0 and a full recalculation asked for on loading: the stored results
    // are placeholders.
    ["formulas-xlsxwriter.xlsx", "formulas-xlsxwriter.json"],
  ])("of a script-written %s match the office suite's for every formula, or show the formula", (workbook, values) => {
    const { table, count, differences, shownAsText } = compareWithSuite(workbook, values);
    expect(table.sheetNames).toEqual(["明细", "汇总", "销售 日期", "更多", "一月", "二月", "三月"]);
    expect(differences).toEqual([]);
    // Named, so that a regression that leaves formulas uncomputed is seen too.
    expect(Object.fromEntries(shownAsText.map((key) => [key, SHOWN_AS_TEXT[key] ?? "not a known kind"]))).toEqual(
      SHOWN_AS_TEXT,
    );
    expect(count).toBeGreaterThanOrEqual(150);
  });

  it("stored by the office suite show as it shows them, errors included", () => {
    const { differences, shownAsText } = compareWithSuite("formulas-saved.xlsx", "formulas.json");
    expect(differences).toEqual([]);
    expect(shownAsText).toEqual([]);
  });

  it("show TRUE and FALSE, dates, errors and what cannot be computed as the suites do", () => {
    const sheet = utils.aoa_to_sheet([[3, "x"]]);
    const cases: [string, string, string | undefined, string | RegExp][] = [
      ["A2", "A1>=3", undefined, "TRUE"],
      ["B2", "ISNUMBER(B1)", undefined, "FALSE"],
      ["C2", "TODAY()", undefined, SSF.format("yyyy-mm-dd", (Date.now() - Date.UTC(1899, 11, 30)) / 86_400_000)],
      ["D2", "DATE(2026,1,5)", "yyyy年m月d日", "2026年1月5日"],
      ["E2", "NOW()", undefined, /^\d{4}-\d\d-\d\d \d\d:\d\d$/],
      // An error of the engine's own, where the file stored no result.
      ["F2", "A1/0", undefined, "=A1/0"],
      ["G2", "NO_SUCH_FUNCTION(A1)", undefined, "=NO_SUCH_FUNCTION(A1)"],
      ["H2", "A1*1000", "¥#,##0.00", "¥3,000.00"],
      ["I2", "B1&A1", undefined, "x3"],
      // A difference of dates in a General cell is a number of days.
      ["J2", "TODAY()-DATE(2026,1,1)", undefined, String(Math.floor((Date.now() - Date.UTC(2026, 0, 1)) / 86_400_000))],
      ["K2", 'TEXT(A1*1000,"¥#,##0.00")', undefined, "¥3,000.00"],
      ["L2", "SUMPRODUCT(--(A1:B1=3))", undefined, "=SUMPRODUCT(--(A1:B1=3))"],
    ];
    for (const [address, f, z] of cases) sheet[address] = { t: "n", f, ...(z ? { z } : {}) };
    sheet["!ref"] = "A1:L2";
    const book = utils.book_new();
    utils.book_append_sheet(book, sheet, "S");
    const table = parseTablePreview(
      new Uint8Array(write(book, { type: "array", bookType: "xlsx" }) as ArrayBuffer),
      "spreadsheet",
    );
    const row = table.rows("S")[1] ?? [];
    cases.forEach(([address, , , expected], i) => {
      if (expected instanceof RegExp) expect(row[i], address).toMatch(expected);
      else expect(row[i], address).toBe(expected);
    });
  });
});

describe("number formats as scripts write them", () => {
  it("quote literal characters the format reader does not know", () => {
    const cases: [string, string][] = [
      ["¥#,##0.00", '"¥"#,##0.00'],
      ['"¥"#,##0.00', '"¥"#,##0.00'],
      ["¥#,##0.00;-¥#,##0.00", '"¥"#,##0.00;-"¥"#,##0.00'],
      ["yyyy年m月d日", 'yyyy"年"m"月"d"日"'],
      ["[$¥-804]#,##0", "[$¥-804]#,##0"],
      ["#,##0_);\\¥0", "#,##0_);\\¥0"],
    ];
    for (const [format, quoted] of cases) expect(quoteFormatLiterals(format), format).toBe(quoted);
  });

  it("show Chinese numerals, Chinese weekdays and whole numbers in General as the suites do", () => {
    const sheet = utils.aoa_to_sheet([[0]]);
    // 2026-01-01 was a Thursday.
    const thursday = 46023;
    const cases: [string, number, string | undefined, string][] = [
      ["A1", 12345, "[DBNum1]", "一万二千三百四十五"],
      ["B1", 12345, "[DBNum2]", "壹万贰仟叁佰肆拾伍"],
      ["C1", 10005, "[DBNum1]General", "一万〇五"],
      ["D1", 1203000, "[DBNum2]", "壹佰贰拾万叁仟"],
      ["E1", thursday, "[$-804]aaaa", "星期四"],
      ["F1", thursday, "aaaa", "星期四"],
      ["G1", thursday + 3, "aaa", "日"],
      ["H1", 12345678901234, undefined, "12345678901234"],
      ["I1", -98765432109, "General", "-98765432109"],
    ];
    for (const [address, v, z] of cases) sheet[address] = { t: "n", v, ...(z ? { z } : {}) };
    // The same, computed by a formula.
    sheet.A2 = { t: "n", f: "A1", z: "[DBNum1]" };
    sheet.B2 = { t: "n", f: "E1", z: "[$-804]aaaa" };
    sheet.C2 = { t: "n", f: "H1*1" };
    sheet["!ref"] = "A1:I2";
    const book = utils.book_new();
    utils.book_append_sheet(book, sheet, "S");
    const rows = parseTablePreview(
      new Uint8Array(write(book, { type: "array", bookType: "xlsx" }) as ArrayBuffer),
      "spreadsheet",
    ).rows("S");
    cases.forEach(([address, , , expected], i) => expect(rows[0]?.[i], address).toBe(expected));
    expect(rows[1]?.slice(0, 3)).toEqual(["一万二千三百四十五", "星期四", "12345678901234"]);
  });

  it("show stored numbers in them, and stored errors as their text", () => {
    const sheet = utils.aoa_to_sheet([[0]]);
    sheet.A1 = { t: "n", v: 5999, z: "¥#,##0.00" };
    sheet.B1 = { t: "n", v: -12.5, z: "¥#,##0.00;-¥#,##0.00" };
    sheet.C1 = { t: "n", v: 46056, z: "yyyy年m月d日" };
    sheet.D1 = { t: "e", v: 0x07, f: "1/0" };
    sheet.E1 = { t: "e", v: 0x2a };
    sheet["!ref"] = "A1:E1";
    const book = utils.book_new();
    utils.book_append_sheet(book, sheet, "S");
    const bytes = new Uint8Array(write(book, { type: "array", bookType: "xlsx" }) as ArrayBuffer);
    expect(parseTablePreview(bytes, "spreadsheet").rows("S")).toEqual([
      ["¥5,999.00", "-¥12.50", "2026年2月3日", "#DIV/0!", "#N/A"],
    ]);
  });
});
