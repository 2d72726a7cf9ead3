// Turns the bytes of a CSV, TSV or workbook into sheets of text cells. Runs the same in the
// table worker and in the page.
import Papa from "papaparse";
import { type CellObject, read, utils, type WorkBook, type WorkSheet } from "@e965/xlsx";
import { formatNumber, isGeneralFormat } from "./number-format";
import { computeMissingResults, formulaEngineLoaded, loadFormulaEngine } from "./workbook-formulas";
import { checkZipLimits, looksLikeZip } from "./zip-limits";

export type TableKind = "csv" | "spreadsheet";
export type TableRows = string[][];

export interface ParsedTable {
  sheetNames: string[];
  rows(sheet: string): TableRows;
}

/**
 * The encoding a byte-order mark states (UTF-8, UTF-16 LE or BE), else strict UTF-8, else GBK,
 * which Chinese CSV files often use. The mark itself is dropped.
 */
export function decodeTableText(bytes: Uint8Array): string {
  const marked =
    bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf
      ? "utf-8"
      : bytes[0] === 0xff && bytes[1] === 0xfe
        ? "utf-16le"
        : bytes[0] === 0xfe && bytes[1] === 0xff
          ? "utf-16be"
          : null;
  if (marked) return new TextDecoder(marked, { fatal: true }).decode(bytes);
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return new TextDecoder("gbk", { fatal: true }).decode(bytes);
  }
}

function parseCsv(bytes: Uint8Array): ParsedTable {
  const result = Papa.parse<string[]>(decodeTableText(bytes), { delimiter: "", skipEmptyLines: "greedy" });
  const fatal = result.errors.find((error) => error.type !== "Delimiter" && error.code !== "UndetectableDelimiter");
  if (fatal && result.data.length === 0) throw new Error(fatal.message);
  const rows = result.data;
  return { sheetNames: [""], rows: (sheet) => (sheet === "" ? rows : []) };
}

/**
 * Stored values as the office suites show them: an error ("#DIV/0!") as its text, where the rows
 * would leave the cell out, and a number in a format whose literal characters are not quoted
 * ("¥#,##0.00", as openpyxl writes it) in that format.
 */
function showStoredValues(sheet: WorkSheet, epoch: number) {
  const dense = sheet["!data"] as (CellObject | null | undefined)[][] | undefined;
  for (const row of dense ?? []) {
    for (const cell of row ?? []) {
      if (!cell) continue;
      if (cell.t === "e") {
        const text = cell.w ?? (typeof cell.v === "number" ? ERROR_TEXT[cell.v] : undefined);
        if (text) {
          cell.t = "s";
          cell.v = text;
          cell.w = text;
        }
      } else if (
        (typeof cell.z === "string" && /[\u0080-\uffff]|DBNum|^(?:\[[^\]]*\])*a{3,4}$/i.test(cell.z)) ||
        (cell.t === "n" && isGeneralFormat(cell.z) && typeof cell.v === "number" && Math.abs(cell.v) >= 1e10)
      ) {
        const value = cell.v instanceof Date ? (cell.v.getTime() - epoch) / DAY : cell.v;
        if (typeof value === "number") cell.w = formatNumber(cell.z ?? "General", value);
      }
    }
  }
}

const DAY = 86_400_000;

// The error codes of the file format.
const ERROR_TEXT: Record<number, string> = {
  0: "#NULL!",
  7: "#DIV/0!",
  15: "#VALUE!",
  23: "#REF!",
  29: "#NAME?",
  36: "#NUM!",
  42: "#N/A",
  43: "#GETTING_DATA",
};

function parseWorkbook(bytes: Uint8Array): ParsedTable {
  // A workbook in ZIP form is measured before anything is inflated; the older binary form is
  // no larger than the file itself.
  if (looksLikeZip(bytes)) checkZipLimits(bytes);
  // Number formats and formula cells with an empty stored result are kept for the results
  // computed here.
  const book: WorkBook = read(bytes, { type: "array", cellDates: true, dense: true, cellNF: true, sheetStubs: true });
  computeMissingResults(book);
  const epoch = book.Workbook?.WBProps?.date1904 ? Date.UTC(1904, 0, 1) : Date.UTC(1899, 11, 30);
  for (const name of book.SheetNames) {
    const sheet = book.Sheets[name];
    if (sheet) showStoredValues(sheet, epoch);
  }
  const cache = new Map<string, TableRows>();
  return {
    sheetNames: [...book.SheetNames],
    rows(sheet) {
      const known = cache.get(sheet);
      if (known) return known;
      const worksheet = book.Sheets[sheet];
      const raw = worksheet ? utils.sheet_to_json<unknown[]>(worksheet, { header: 1, raw: false, defval: "" }) : [];
      const rows = raw.map((row) => row.map((cell) => (cell === null || cell === undefined ? "" : String(cell))));
      cache.set(sheet, rows);
      return rows;
    },
  };
}

/** Whether parsing a table of this kind must wait for the formula engine to load. */
export function loadParser(kind: TableKind): Promise<unknown> {
  return kind === "spreadsheet" ? loadFormulaEngine() : Promise.resolve();
}

/** Whether `loadParser` has nothing left to wait for. */
export function parserReady(kind: TableKind): boolean {
  return kind !== "spreadsheet" || formulaEngineLoaded();
}

/** Parses a table; for workbooks, after `loadParser` has resolved (else formulas show their text). */
export function parseTablePreview(bytes: Uint8Array, kind: TableKind): ParsedTable {
  return kind === "csv" ? parseCsv(bytes) : parseWorkbook(bytes);
}
