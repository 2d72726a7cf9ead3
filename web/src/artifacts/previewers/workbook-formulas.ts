// Results of formula cells that a workbook holds without a stored result, as spreadsheets written
// by scripts leave them, or with placeholders for results (a workbook marked for a full
// recalculation on loading): the office suites compute those on opening, and so does the preview,
// with a spreadsheet engine made to compute as the office suites do (loaded on first use). What the
// engine cannot compute, or is not known to compute as the suites do, shows the formula's own
// text, never a guess.
import { type CellObject, utils, type WorkBook, type WorkSheet } from "@e965/xlsx";
import engineInit, { Model } from "@ironcalc/wasm";
import engineUrl from "@ironcalc/wasm/wasm_bg.wasm?url";
import { uncomputableKind, withQuotedTextFormats } from "./formula-kinds";
import { formatNumber, isGeneralFormat } from "./number-format";

const DAY = 86_400_000;
// The engine's kinds of cell values.
const NUMBER = 1;
const TEXT = 2;
const BOOLEAN = 4;
// Read back through this format, a number keeps the 15 significant digits the office suites keep.
const EXACT_FORMAT = "0.00000000000000E+00";
// Functions whose result the office suites show as a date or a time in a cell of the General
// format, when the whole formula is one call of one of them (a difference of two dates is a
// number of days).
const DATE_RESULT = new Set(["DATE", "TODAY", "EDATE", "EOMONTH", "WORKDAY", "WORKDAY.INTL", "DATEVALUE"]);
const TIME_RESULT = new Set(["TIME", "TIMEVALUE"]);
const DATE_TIME_RESULT = new Set(["NOW"]);

let loading: Promise<boolean> | null = null;
let loaded = false;

/**
 * Loads the formula engine once; resolves to whether it can be used. A failure is not kept, so a
 * later workbook tries again; meanwhile formulas without a result show their text.
 */
export function loadFormulaEngine(): Promise<boolean> {
  if (loaded) return Promise.resolve(true);
  loading ??= engineInit({ module_or_path: engineUrl }).then(
    () => (loaded = true),
    () => {
      loading = null;
      return false;
    },
  );
  return loading;
}

export function formulaEngineLoaded(): boolean {
  return loaded;
}

/** Tells the module that the engine was started by other means (tests start it from its file). */
export function formulaEngineStarted() {
  loaded = true;
}

/** Every cell of a sheet read densely or not, with its row and column. */
function sheetCells(sheet: WorkSheet): [number, number, CellObject][] {
  const dense = sheet["!data"] as (CellObject | null | undefined)[][] | undefined;
  if (!dense) {
    return Object.entries(sheet)
      .filter(([address]) => !address.startsWith("!"))
      .map(([address, cell]) => {
        const { r, c } = utils.decode_cell(address);
        return [r, c, cell as CellObject];
      });
  }
  const cells: [number, number, CellObject][] = [];
  dense.forEach((row, r) =>
    row?.forEach((cell, c) => {
      if (cell) cells.push([r, c, cell]);
    }),
  );
  return cells;
}

/** What the engine is given for a stored value: text is quoted so that it stays text. */
function storedInput(cell: CellObject, epoch: number): string | null {
  if (cell.v instanceof Date) return String((cell.v.getTime() - epoch) / DAY);
  switch (cell.t) {
    case "n":
      return typeof cell.v === "number" && Number.isFinite(cell.v) ? String(cell.v) : null;
    case "b":
      return cell.v ? "TRUE" : "FALSE";
    case "e":
      return cell.w ?? null;
    case "s":
    case "d":
      return cell.v === undefined || cell.v === null ? null : `'${String(cell.v)}`;
    default:
      return null;
  }
}

/** The function a formula consists of, when it is one call and nothing else. */
function soleCall(formula: string): string | null {
  const head = /^\s*(?:_xlfn\.)?([A-Za-z][A-Za-z0-9.]*)\s*\(/.exec(formula);
  if (!head) return null;
  let depth = 0;
  for (let i = head[0].length - 1; i < formula.length; i++) {
    const ch = formula[i];
    if (ch === '"') {
      const close = formula.indexOf('"', i + 1);
      if (close < 0) return null;
      i = close;
    } else if (ch === "(") depth++;
    else if (ch === ")" && --depth === 0)
      return formula.slice(i + 1).trim() === "" ? (head[1] as string).toUpperCase() : null;
  }
  return null;
}

/** How a computed number shows: in the cell's format, or as a date where the suites show one. */
function shownNumber(cell: CellObject, value: number, formula: string): string {
  if (!isGeneralFormat(cell.z)) return formatNumber(cell.z as string | number, value);
  const call = soleCall(formula) ?? "";
  if (DATE_TIME_RESULT.has(call)) return formatNumber("yyyy-mm-dd hh:mm", value);
  if (TIME_RESULT.has(call)) return formatNumber("hh:mm:ss", value);
  if (DATE_RESULT.has(call)) return formatNumber("yyyy-mm-dd", value);
  return formatNumber("General", value);
}

function showFormula(cell: CellObject, formula: string) {
  cell.t = "s";
  cell.v = `=${formula}`;
  cell.w = cell.v;
}

interface Pending {
  cell: CellObject;
  sheet: number;
  row: number;
  column: number;
  formula: string;
}

/** The page's time zone when the engine knows it (for TODAY and NOW), else UTC. */
function engineModel(): Model {
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  try {
    return new Model("workbook", "en", zone || "UTC", "en");
  } catch {
    return new Model("workbook", "en", "UTC", "en");
  }
}

/** Whether the workbook asks to be computed in full on loading, its stored results placeholders. */
function recalculatedOnLoad(book: WorkBook): boolean {
  const calc = (book.Workbook as { CalcPr?: { fullCalcOnLoad?: unknown } } | undefined)?.CalcPr;
  const full = calc?.fullCalcOnLoad;
  return full === true || full === "1" || full === "true";
}

/**
 * Gives every formula cell without a stored result (every formula cell of a workbook marked for
 * a full recalculation on loading) the value the engine computes from the workbook, shown in the
 * cell's own number format; other cells with a stored result keep it. A formula the engine cannot
 * compute as the suites do (the engine not loaded, a kind it is known to get wrong or was never
 * compared, an error of its own) shows its own text. Call after `loadFormulaEngine` has resolved.
 */
export function computeMissingResults(book: WorkBook) {
  const epoch = book.Workbook?.WBProps?.date1904 ? Date.UTC(1904, 0, 1) : Date.UTC(1899, 11, 30);
  const recalculate = recalculatedOnLoad(book);
  const definedNames = (book.Workbook?.Names ?? []).map((defined) => defined.Name);
  const pending: Pending[] = [];
  const stored: { sheet: number; row: number; column: number; input: string }[] = [];
  const arrays: Pending[] = [];
  book.SheetNames.forEach((name, sheet) => {
    const worksheet = book.Sheets[name];
    if (!worksheet) return;
    for (const [r, c, cell] of sheetCells(worksheet)) {
      const at = { sheet, row: r + 1, column: c + 1 };
      // Read with stubs, a formula whose stored result is empty is a stub (`<v></v>`, as openpyxl
      // writes it); one with no result at all has no value.
      if (cell.f && (recalculate || cell.v === undefined || cell.t === "z")) {
        const entry = { cell, ...at, formula: cell.f };
        pending.push(entry);
        if (cell.F) arrays.push(entry);
        continue;
      }
      const input = storedInput(cell, epoch);
      if (input !== null) stored.push({ ...at, input });
    }
  });
  if (pending.length === 0) return;
  if (!loaded) {
    for (const { cell, formula } of pending) showFormula(cell, formula);
    return;
  }
  const model = engineModel();
  const done = new Set<Pending>();
  try {
    const usable = new Set<number>();
    book.SheetNames.forEach((name, sheet) => {
      try {
        if (sheet > 0) model.newSheet();
        model.renameSheet(sheet, name);
        usable.add(sheet);
      } catch {
        // A name the engine refuses: its formulas show their text.
      }
    });
    // Computed once, after everything is entered.
    model.pauseEvaluation();
    for (const { sheet, row, column, input } of stored) {
      if (usable.has(sheet)) model.setUserInput(sheet, row, column, input);
    }
    const entered = new Set<Pending>();
    for (const entry of pending) {
      if (!usable.has(entry.sheet) || uncomputableKind(entry.formula, definedNames) !== null) continue;
      const formula = `=${withQuotedTextFormats(entry.formula)}`;
      try {
        if (entry.cell.F) {
          const range = utils.decode_range(entry.cell.F);
          const width = range.e.c - range.s.c + 1;
          const height = range.e.r - range.s.r + 1;
          model.setUserArrayFormula(entry.sheet, entry.row, entry.column, width, height, formula);
        } else model.setUserInput(entry.sheet, entry.row, entry.column, formula);
        const { sheet, row, column } = entry;
        model.updateRangeStyle({ sheet, row, column, width: 1, height: 1 }, "num_fmt", EXACT_FORMAT);
        entered.add(entry);
      } catch {
        // A formula the engine cannot read shows its text.
      }
    }
    model.resumeEvaluation();
    model.evaluate();
    for (const entry of pending) {
      const { cell, sheet, row, column, formula } = entry;
      if (!entered.has(entry)) {
        showFormula(cell, formula);
        continue;
      }
      const kind = model.getCellType(sheet, row, column);
      if (kind === NUMBER) {
        const value = Number(model.getFormattedCellValue(sheet, row, column));
        if (!Number.isFinite(value)) {
          showFormula(cell, formula);
          continue;
        }
        cell.t = "n";
        cell.v = value;
        cell.w = shownNumber(cell, value, formula);
      } else if (kind === TEXT) {
        cell.t = "s";
        cell.v = model.getFormattedCellValue(sheet, row, column);
        cell.w = cell.v;
      } else if (kind === BOOLEAN) {
        cell.t = "b";
        cell.v = model.getFormattedCellValue(sheet, row, column) === "TRUE";
        cell.w = cell.v ? "TRUE" : "FALSE";
      } else {
        // An error of the engine's own where the file stored none: the suites may well compute a
        // value there, so nothing but the formula is shown.
        showFormula(cell, formula);
      }
      done.add(entry);
    }
  } catch {
    for (const entry of pending) if (!done.has(entry)) showFormula(entry.cell, entry.formula);
  } finally {
    model.free();
  }
}
