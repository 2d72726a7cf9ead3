// Turns the bytes of a CSV, TSV or workbook into sheets of text cells. Runs the same in the
// table worker and in the page.
import Papa from "papaparse";
import { read, utils, type WorkBook } from "@e965/xlsx";
import { computeMissingResults } from "./workbook-formulas";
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

function parseWorkbook(bytes: Uint8Array): ParsedTable {
  // A workbook in ZIP form is measured before anything is inflated; the older binary form is
  // no larger than the file itself.
  if (looksLikeZip(bytes)) checkZipLimits(bytes);
  // Number formats and formula cells with an empty stored result are kept for the results
  // computed here.
  const book: WorkBook = read(bytes, { type: "array", cellDates: true, dense: true, cellNF: true, sheetStubs: true });
  computeMissingResults(book);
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
