import { utils, write } from "@e965/xlsx";
import { describe, expect, it, vi } from "vitest";
import { createTableWorkerHandler, type WorkerAnswer } from "./table-worker";

// The formula engine is not started here, as in a worker that has just begun: its loading is
// held by the test until released.
const engine = vi.hoisted(() => {
  let release: (started: boolean) => void = () => {};
  const state = { loaded: false, loads: 0 };
  return {
    state,
    release: (started: boolean) => release(started),
    load: () => {
      state.loads += 1;
      return new Promise<boolean>((resolve) => {
        release = (started) => {
          state.loaded = started;
          resolve(started);
        };
      });
    },
  };
});
vi.mock("./workbook-formulas", async (original) => ({
  ...(await original<typeof import("./workbook-formulas")>()),
  loadFormulaEngine: engine.load,
  formulaEngineLoaded: () => engine.state.loaded,
}));

function book(): ArrayBuffer {
  const sheet = utils.aoa_to_sheet([[2, 3]]);
  sheet.C1 = { t: "n", f: "A1*B1" };
  sheet["!ref"] = "A1:C1";
  const workbook = utils.book_new();
  utils.book_append_sheet(workbook, sheet, "S");
  return write(workbook, { type: "array", bookType: "xlsx" }) as ArrayBuffer;
}

describe("the table worker before the formula engine has loaded", () => {
  it("answers a workbook and the requests after it in order once loading ends, formulas as text when it failed", async () => {
    const answers: WorkerAnswer[] = [];
    const handle = createTableWorkerHandler((answer) => answers.push(answer));
    handle({ id: 0, type: "open", bytes: book(), kind: "spreadsheet" });
    handle({ id: 1, type: "rows", name: "S", start: 0, end: 10 });
    await Promise.resolve();
    expect(answers).toEqual([]);
    engine.release(false);
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    expect(answers).toEqual([
      { id: 0, type: "opened", sheetNames: ["S"], fingerprint: expect.any(String) },
      { id: 1, type: "rows", rows: [["2", "3", "=A1*B1"]] },
    ]);
    // A text table never waits for the engine.
    handle({ id: 2, type: "open", bytes: new TextEncoder().encode("a,b").buffer as ArrayBuffer, kind: "csv" });
    await vi.waitFor(() =>
      expect(answers[2]).toEqual({ id: 2, type: "opened", sheetNames: [""], fingerprint: expect.any(String) }),
    );
    // The next workbook tries loading again.
    handle({ id: 3, type: "open", bytes: book(), kind: "spreadsheet" });
    expect(engine.state.loads).toBe(2);
  });
});
