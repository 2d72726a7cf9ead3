// Results of formula cells that a workbook holds without a stored result, as spreadsheets written
// by scripts leave them: the office suites compute those on opening, and so does the preview.
import { type CellObject, utils, type WorkBook, type WorkSheet } from "@e965/xlsx";
import calculate from "xlsx-calc";

const DAY = 86_400_000;

/** Every cell of a sheet read densely or not, with its address. */
function sheetCells(sheet: WorkSheet): [string, CellObject][] {
  const dense = sheet["!data"] as (CellObject | null | undefined)[][] | undefined;
  if (!dense) return Object.entries(sheet).filter(([address]) => !address.startsWith("!")) as [string, CellObject][];
  const cells: [string, CellObject][] = [];
  dense.forEach((row, r) =>
    row?.forEach((cell, c) => {
      if (cell) cells.push([utils.encode_cell({ r, c }), cell]);
    }),
  );
  return cells;
}

/**
 * Gives every formula cell without a stored result the value computed from the workbook, shown in
 * the cell's own number format; cells with a stored result keep it. A formula that cannot be
 * computed shows its own text, never an empty cell.
 */
export function computeMissingResults(book: WorkBook) {
  const epoch = book.Workbook?.WBProps?.date1904 ? Date.UTC(1904, 0, 1) : Date.UTC(1899, 11, 30);
  // The calculator reads and writes a sparse copy: stored values as plain values (dates as the
  // serial numbers formulas compute with), and only the formulas that lack a result.
  const missing: { cell: CellObject; copy: CellObject }[] = [];
  const sheets: Record<string, WorkSheet> = {};
  for (const name of book.SheetNames) {
    const sheet = book.Sheets[name];
    if (!sheet) continue;
    const copy: WorkSheet = { "!ref": sheet["!ref"] };
    for (const [address, cell] of sheetCells(sheet)) {
      // Read with stubs, a formula whose stored result is empty is a stub (`<v></v>`, as openpyxl
      // writes it); one with no result at all has no value.
      if (cell.f && (cell.v === undefined || cell.t === "z")) {
        const pending: CellObject = { t: "z", f: cell.f };
        copy[address] = pending;
        missing.push({ cell, copy: pending });
      } else if (cell.v instanceof Date) copy[address] = { t: "n", v: (cell.v.getTime() - epoch) / DAY };
      else if (cell.v !== undefined && cell.t !== "z") copy[address] = { t: cell.t, v: cell.v };
    }
    sheets[name] = copy;
  }
  if (missing.length === 0) return;
  calculate({ SheetNames: book.SheetNames, Sheets: sheets, Workbook: book.Workbook }, { continue_after_error: true });
  for (const { cell, copy } of missing) {
    delete cell.w;
    if (copy.v === undefined || copy.v === null) {
      cell.t = "s";
      cell.v = `=${cell.f}`;
      cell.w = cell.v;
      continue;
    }
    cell.t = copy.t;
    cell.v = copy.v;
    cell.w = utils.format_cell(cell);
    // An error result shows as the office suites show it ("#DIV/0!"); the rows of a sheet leave
    // error cells out otherwise.
    if (cell.t === "e") {
      cell.t = "s";
      cell.v = cell.w;
    }
  }
}
