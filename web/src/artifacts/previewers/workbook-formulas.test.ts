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

describe("formula results", () => {
  beforeAll(startFormulaEngine);

  it("match the office suite's for every formula of a script-written workbook, or show the formula", () => {
    const reference = JSON.parse(readFileSync(join(OFFICE, "formulas.json"), "utf8")) as Record<string, Reference>;
    const table = parseTablePreview(readFileSync(join(OFFICE, "formulas.xlsx")), "spreadsheet");
    expect(table.sheetNames).toEqual(["明细", "汇总", "销售 日期"]);
    const differences: string[] = [];
    const uncomputed: string[] = [];
    for (const [key, ref] of Object.entries(reference)) {
      const bang = key.lastIndexOf("!");
      const { r, c } = utils.decode_cell(key.slice(bang + 1));
      const shown = table.rows(key.slice(0, bang))[r]?.[c] ?? "";
      if (shown === ref.formula) uncomputed.push(key);
      else if (!agrees(shown, ref))
        differences.push(`${key} ${ref.formula}: ${shown} where the suite shows ${ref.shown}`);
    }
    expect(differences).toEqual([]);
    // What the engine cannot compute as the suites do shows its text; it is named here, so that
    // a regression that leaves formulas uncomputed is seen too.
    expect(uncomputed).toEqual(["销售 日期!B6"]);
    expect(Object.keys(reference).length).toBeGreaterThanOrEqual(80);
  });

  it("stored by the office suite show as it shows them, errors included", () => {
    const reference = JSON.parse(readFileSync(join(OFFICE, "formulas.json"), "utf8")) as Record<string, Reference>;
    const table = parseTablePreview(readFileSync(join(OFFICE, "formulas-saved.xlsx")), "spreadsheet");
    const differences: string[] = [];
    for (const [key, ref] of Object.entries(reference)) {
      const bang = key.lastIndexOf("!");
      const { r, c } = utils.decode_cell(key.slice(bang + 1));
      const shown = table.rows(key.slice(0, bang))[r]?.[c] ?? "";
      if (!agrees(shown, ref)) differences.push(`${key} ${ref.formula}: ${shown} where the suite shows ${ref.shown}`);
    }
    expect(differences).toEqual([]);
  });

  it("show TRUE and FALSE, dates, errors and what cannot be computed as the suites do", () => {
    const sheet = utils.aoa_to_sheet([[3, "x"]]);
    const cases: [string, string, string | undefined, string | RegExp][] = [
      ["A2", "A1>=3", undefined, "TRUE"],
      ["B2", "ISNUMBER(B1)", undefined, "FALSE"],
      ["C2", "TODAY()", undefined, SSF.format("yyyy-mm-dd", (Date.now() - Date.UTC(1899, 11, 30)) / 86_400_000)],
      ["D2", "DATE(2026,1,5)", "yyyy年m月d日", "2026年1月5日"],
      ["E2", "NOW()", undefined, /^\d{4}-\d\d-\d\d \d\d:\d\d$/],
      ["F2", "A1/0", undefined, "#DIV/0!"],
      ["G2", "NO_SUCH_FUNCTION(A1)", undefined, "=NO_SUCH_FUNCTION(A1)"],
      ["H2", "A1*1000", "¥#,##0.00", "¥3,000.00"],
      ["I2", "B1&A1", undefined, "x3"],
    ];
    for (const [address, f, z] of cases) sheet[address] = { t: "n", f, ...(z ? { z } : {}) };
    sheet["!ref"] = "A1:I2";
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
