// Turns the bytes of a CSV, TSV or workbook into sheets of text cells. Runs the same in the
// table worker and in the page.
import Papa from "papaparse";
import { read, utils, type WorkBook } from "@e965/xlsx";
import { checkZipLimits, looksLikeZip } from "./zip-limits";

export type TableKind = "csv" | "spreadsheet";
export type TableRows = string[][];

export interface ParsedTable {
  sheetNames: string[];
  rows(sheet: string): TableRows;
}

/** Strict UTF-8 (a byte-order mark is dropped), else GBK, which Chinese CSV files often use. */
export function decodeTableText(bytes: Uint8Array): string {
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

function parseWorkbook(bytes: Uint8Array): ParsedTable {
  // A workbook in ZIP form is measured before anything is inflated; the older binary form is
  // no larger than the file itself.
  if (looksLikeZip(bytes)) checkZipLimits(bytes);
  const book: WorkBook = read(bytes, { type: "array", cellDates: true, dense: true });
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

export function parseTablePreview(bytes: Uint8Array, kind: TableKind): ParsedTable {
  return kind === "csv" ? parseCsv(bytes) : parseWorkbook(bytes);
}
