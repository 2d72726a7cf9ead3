import { cleanup, render, screen, waitFor } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MEASURED_ROWS } from "./table-grid";
import { TableGrid } from "./TableGrid";
import type { TableSheet } from "./table-loader";

const ROWS = 100_000;
const row = (i: number) => (i === 0 ? ["名称", "数量"] : [`r${i}`, String(i)]);
const rowsFrom = (start: number, end: number) => Array.from({ length: end - start }, (_, i) => row(start + i));

/** A sheet whose rows beyond its head are answered by `fetch`, as the worker would. */
function sheet(fetch: (start: number, end: number) => Promise<string[][]>): TableSheet {
  return { rowCount: ROWS, columnCount: 2, head: rowsFrom(0, MEASURED_ROWS), rows: vi.fn(fetch) };
}

function show(table: TableSheet, onRowsFailed = () => {}) {
  render(() => <TableGrid sheet={table} hasHeaderRow scale={100} loading={false} onRowsFailed={onRowsFailed} />);
  const grid = screen.getByRole("grid");
  return (top: number) => {
    grid.scrollTop = top;
    grid.dispatchEvent(new Event("scroll"));
  };
}

const bottom = (ROWS - 1) * 32;

afterEach(cleanup);

describe("the grid of a large sheet", () => {
  it("draws its first rows at once and fetches only the rows in view, down to the last one", async () => {
    const table = sheet(async (start, end) => rowsFrom(start, end));
    const scrollTo = show(table);
    expect(screen.getByRole("columnheader", { name: "名称" })).toBeTruthy();
    expect(screen.getByRole("gridcell", { name: "r1" })).toBeTruthy();
    expect(table.rows).not.toHaveBeenCalled();
    scrollTo(bottom);
    expect(await screen.findByRole("gridcell", { name: `r${ROWS - 1}` })).toBeTruthy();
    expect(screen.getAllByRole("rowheader").at(-1)?.textContent).toBe(String(ROWS - 1));
    expect(screen.getByRole("grid").getAttribute("aria-rowcount")).toBe(String(ROWS));
    // One window: the rows in view and twelve on either side, never the table.
    const [[start, end]] = vi.mocked(table.rows).mock.calls as [[number, number]];
    expect(end).toBe(ROWS);
    expect(end - start).toBeLessThanOrEqual(19 + 12);
    // Back among the first rows nothing is fetched.
    scrollTo(0);
    expect(await screen.findByRole("gridcell", { name: "r1" })).toBeTruthy();
    expect(table.rows).toHaveBeenCalledTimes(1);
  });

  it("is a Tab stop, so the arrows and PageDown scroll a sheet wider and longer than the panel", async () => {
    show(sheet(async (start, end) => rowsFrom(start, end)));
    await userEvent.tab();
    expect(document.activeElement).toBe(screen.getByRole("grid"));
  });

  it("shows the newest window when an older answer comes last, and reports rows it cannot get", async () => {
    const answers: Array<() => void> = [];
    const table = sheet((start, end) => new Promise((resolve) => answers.push(() => resolve(rowsFrom(start, end)))));
    const scrollTo = show(table);
    scrollTo(50_000 * 32);
    scrollTo(bottom);
    expect(answers).toHaveLength(2);
    answers[1]?.();
    expect(await screen.findByRole("gridcell", { name: `r${ROWS - 1}` })).toBeTruthy();
    answers[0]?.();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(screen.getByRole("gridcell", { name: `r${ROWS - 1}` })).toBeTruthy();
    expect(screen.queryByRole("gridcell", { name: "r50000" })).toBeNull();

    cleanup();
    const failed = vi.fn();
    show(
      sheet(() => Promise.reject(new Error("Table worker stopped"))),
      failed,
    )(bottom);
    await waitFor(() => expect(failed).toHaveBeenCalledTimes(1));
  });
});
