import { readFileSync } from "node:fs";
import { join } from "node:path";
import { utils, write } from "@e965/xlsx";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { startFormulaEngine } from "./formula-engine-support";
import { columnWidths, fitFactor, MAX_SCROLL_SPACE, rowWindow } from "./table-grid";
import { contentFingerprint } from "./table-fingerprint";
import {
  fingerprintInWorker,
  openWorkerDocument,
  TABLE_SIZE_LIMIT,
  tableLoader,
  TablePreviewSizeLimitError,
} from "./table-loader";
import { decodeTableText, parseTablePreview } from "./table-parse";
import { createTableWorkerHandler, type WorkerAnswer, type WorkerRequest } from "./table-worker";
import { zipClaiming } from "./zip-fixture";
import { checkZipLimits, ZipLimitError } from "./zip-limits";

const GBK_CSV = new Uint8Array([0xc3, 0xfb, 0xb3, 0xc6, 0x2c, 0x61, 0x0a, 0xd6, 0xd0, 0xce, 0xc4, 0x2c, 0x62]); // 名称,a\n中文,b
const utf8 = (text: string) => new TextEncoder().encode(text);

function workbook(sheets: Record<string, unknown[][]>): Uint8Array {
  const book = utils.book_new();
  for (const [name, rows] of Object.entries(sheets)) utils.book_append_sheet(book, utils.aoa_to_sheet(rows), name);
  return new Uint8Array(write(book, { type: "array", bookType: "xlsx" }) as ArrayBuffer);
}

beforeAll(startFormulaEngine);

describe("reading tables", () => {
  it("decodes UTF-8 (without its byte-order mark) and falls back to GBK", () => {
    expect(decodeTableText(new Uint8Array([0xef, 0xbb, 0xbf, ...utf8("名称,x")]))).toBe("名称,x");
    expect(parseTablePreview(GBK_CSV, "csv").rows("")).toEqual([
      ["名称", "a"],
      ["中文", "b"],
    ]);
  });

  it.each([
    [
      "UTF-16 LE",
      [0xff, 0xfe],
      (text: string) => [...text].flatMap((c) => [c.charCodeAt(0) & 0xff, c.charCodeAt(0) >> 8]),
    ],
    [
      "UTF-16 BE",
      [0xfe, 0xff],
      (text: string) => [...text].flatMap((c) => [c.charCodeAt(0) >> 8, c.charCodeAt(0) & 0xff]),
    ],
    ["UTF-8", [0xef, 0xbb, 0xbf], (text: string) => [...utf8(text)]],
  ])("reads a CSV in %s by its byte-order mark", (_name, mark, encode) => {
    const bytes = new Uint8Array([...mark, ...encode("名称\t金额\r\n苹果\t3\r\n")]);
    expect(parseTablePreview(bytes, "csv").rows("")).toEqual([
      ["名称", "金额"],
      ["苹果", "3"],
    ]);
  });

  it.each([
    [
      "comma",
      "a,b\n1,2\n",
      [
        ["a", "b"],
        ["1", "2"],
      ],
    ],
    [
      "semicolon",
      "a;b\n1;2\n",
      [
        ["a", "b"],
        ["1", "2"],
      ],
    ],
    [
      "tab",
      "a\tb\n1\t2\n",
      [
        ["a", "b"],
        ["1", "2"],
      ],
    ],
    [
      "blank and delimiter-only lines",
      "a,b\n , \n\n1,2\n",
      [
        ["a", "b"],
        ["1", "2"],
      ],
    ],
    ["an empty file", "", []],
  ])("splits %s", (_name, text, rows) => {
    const table = parseTablePreview(utf8(text), "csv");
    expect(table.sheetNames).toEqual([""]);
    expect(table.rows("")).toEqual(rows);
  });

  it("reads every sheet of a workbook in order, as formatted text with empty cells filled", () => {
    const bytes = workbook({
      一: [
        ["名", 1.5],
        [null, true],
      ],
      Two: [["x"]],
      Three: [],
    });
    const table = parseTablePreview(bytes, "spreadsheet");
    expect(table.sheetNames).toEqual(["一", "Two", "Three"]);
    expect(table.rows("一")).toEqual([
      ["名", "1.5"],
      ["", "TRUE"],
    ]);
    expect(table.rows("Three")).toEqual([]);
  });

  it("shows formula results the file does not store, computed and formatted, and keeps stored ones", () => {
    const yuan = '"¥"#,##0.00';
    const items = utils.aoa_to_sheet([
      ["名称", "单价", "数量", "金额"],
      ["苹果", 19.9, 10],
      ["梨", 27.17, 10],
      [new Date(Date.UTC(2024, 0, 31))],
    ]);
    // As scripts write them: formulas without a cached value.
    items.D2 = { t: "n", f: "B2*C2", z: yuan };
    items.D3 = { t: "n", f: "B3*C3", z: yuan };
    items.D4 = { t: "n", f: "SUM(D2:D3)", z: yuan };
    items.B4 = { t: "n", f: "A4+1", z: "yyyy-mm-dd" };
    items.C4 = { t: "n", f: "Other!A1/0" };
    items.E1 = { t: "n", f: "NO_SUCH_FUNCTION(B2)" };
    // Saved by an office suite: the stored result stands, even where the calculator would differ.
    items.E2 = { t: "n", f: "B2*C2", v: 200, z: yuan };
    items["!ref"] = "A1:E4";
    const other = utils.aoa_to_sheet([[5, { t: "n", f: "A1*2" }]]);
    const book = utils.book_new();
    utils.book_append_sheet(book, items, "明细");
    utils.book_append_sheet(book, other, "Other");
    const bytes = new Uint8Array(write(book, { type: "array", bookType: "xlsx", cellDates: true }) as ArrayBuffer);

    const table = parseTablePreview(bytes, "spreadsheet");
    expect(table.rows("明细")).toEqual([
      ["名称", "单价", "数量", "金额", "=NO_SUCH_FUNCTION(B2)"],
      ["苹果", "19.9", "10", "¥199.00", "¥200.00"],
      ["梨", "27.17", "10", "¥271.70", ""],
      [expect.stringMatching(/^1\/31\/24|2024-01-31/), "2024-02-01", "=Other!A1/0", "¥470.70", ""],
    ]);
    expect(table.rows("Other")).toEqual([["5", "10"]]);
  });

  it("computes the formulas of a workbook written by openpyxl, which stores empty results", () => {
    const bytes = readFileSync(join(__dirname, "../../../../tests/fixtures/office/orders.xlsx"));
    const rows = parseTablePreview(bytes, "spreadsheet").rows("订单");
    expect(rows.map((row) => row[5])).toEqual(["金额", "¥199.00", "¥271.70", "¥170.00", "¥70.00", "¥710.70"]);
    expect(rows[5]?.[4]).toBe("147");
  });

  it("refuses a workbook or archive whose directory promises too much before inflating it", () => {
    const bomb = zipClaiming([
      { name: "[Content_Types].xml", size: 100 },
      { name: "xl/worksheets/sheet1.xml", size: 3 * 1024 ** 3, zip64: true },
    ]);
    expect(() => parseTablePreview(bomb, "spreadsheet")).toThrow(ZipLimitError);
    const many = zipClaiming(Array.from({ length: 11 }, (_, i) => ({ name: `f${i}`, size: 1 })));
    expect(() => checkZipLimits(many, { maxEntries: 10, maxEntryBytes: 10, maxTotalBytes: 100 })).toThrow(
      "too many archive entries",
    );
    const wide = zipClaiming(Array.from({ length: 5 }, (_, i) => ({ name: `f${i}`, size: 30 })));
    expect(() => checkZipLimits(wide, { maxEntries: 10, maxEntryBytes: 30, maxTotalBytes: 100 })).toThrow(
      "archive too large when expanded",
    );
    expect(() => checkZipLimits(utf8("PK\u0003\u0004 not an archive"))).toThrow("archive directory not found");
    expect(() => checkZipLimits(workbook({ S: [["a"]] }))).not.toThrow();
  });
});

describe("the table worker", () => {
  const run = async (requests: WorkerRequest[]) => {
    const answers: WorkerAnswer[] = [];
    const handle = createTableWorkerHandler((answer) => answers.push(answer));
    for (const request of requests) handle(request);
    await vi.waitFor(() => expect(answers).toHaveLength(requests.length));
    return answers;
  };

  it("answers a sheet's shape, then the rows asked for, at most 2,000 at a time", async () => {
    const lines = Array.from({ length: 4501 }, (_, i) => (i === 3000 ? `${i},x,wide` : `${i},x`));
    const answers = await run([
      { id: 0, type: "sheet", name: "" },
      { id: 1, type: "open", bytes: utf8(lines.join("\n")).buffer as ArrayBuffer, kind: "csv" },
      { id: 2, type: "sheet", name: "" },
      { id: 3, type: "rows", name: "", start: 4490, end: 4600 },
      { id: 4, type: "rows", name: "", start: 100, end: 4500 },
      { id: 5, type: "sheet", name: "missing" },
    ]);
    expect(answers[0]).toEqual({ id: 0, type: "error", message: "Table has not been loaded" });
    expect(answers[1]).toEqual({ id: 1, type: "opened", sheetNames: [""], fingerprint: expect.any(String) });
    const shape = answers[2] as Extract<WorkerAnswer, { type: "sheet" }>;
    // The column count is the longest row's anywhere, not only among the first rows.
    expect([shape.rowCount, shape.columnCount, shape.head.length, shape.head[199]]).toEqual([
      4501,
      3,
      200,
      ["199", "x"],
    ]);
    const rows = (id: number) => (answers[id] as Extract<WorkerAnswer, { type: "rows" }>).rows;
    expect(rows(3).map((row) => row[0])).toEqual(Array.from({ length: 11 }, (_, i) => String(4490 + i)));
    expect([rows(4).length, rows(4)[0]?.[0], rows(4).at(-1)?.[0]]).toEqual([2000, "100", "2099"]);
    expect(answers[5]).toEqual({ id: 5, type: "sheet", rowCount: 0, columnCount: 0, head: [] });
  });

  it("reports a broken workbook as an error answer", async () => {
    const [answer] = await run([
      { id: 0, type: "open", bytes: utf8("PK\u0003\u0004junk").buffer as ArrayBuffer, kind: "spreadsheet" },
    ]);
    expect(answer?.type).toBe("error");
  });
});

/** A worker that runs the real handler in the same thread, answering asynchronously. */
class FakeWorker {
  static started = 0;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: (() => void) | null = null;
  onmessageerror: (() => void) | null = null;
  terminated = false;
  transferred: Transferable[] = [];
  silent = false;
  private handle = createTableWorkerHandler((answer) =>
    queueMicrotask(() => this.onmessage?.({ data: answer } as MessageEvent)),
  );
  constructor() {
    FakeWorker.started++;
  }
  postMessage(message: WorkerRequest, transfer: Transferable[]) {
    this.transferred.push(...transfer);
    if (!this.silent) this.handle(message);
  }
  terminate() {
    this.terminated = true;
  }
}

describe("loading tables", () => {
  const big = utf8(`h1,h2\n${"1,2\n".repeat(300_000)}`); // 1.2 MB: parsed in the worker

  it("checks the size before and after reading; exactly the limit still loads", async () => {
    const readFile = vi.fn(async () => utf8("a,b\n1,2"));
    const loader = tableLoader("csv", { stat: async () => ({ size: TABLE_SIZE_LIMIT }), readFile });
    await expect(loader.load("/w/a.csv")).resolves.toBeTruthy();
    const over = tableLoader("csv", { stat: async () => ({ size: TABLE_SIZE_LIMIT + 1 }), readFile });
    const error = await over.load("/w/a.csv").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(TablePreviewSizeLimitError);
    expect(error).toMatchObject({ size: TABLE_SIZE_LIMIT + 1, message: "Table exceeds the preview size limit" });
    expect(readFile).toHaveBeenCalledTimes(1);
    const grown = tableLoader("csv", {
      stat: async () => ({ size: 10 }),
      readFile: async () => ({ byteLength: TABLE_SIZE_LIMIT + 5 }) as Uint8Array,
    });
    await expect(grown.load("/w/a.csv")).rejects.toMatchObject({ size: TABLE_SIZE_LIMIT + 5 });
  });

  it("parses large files in a worker, hands the bytes over, and does not parse unchanged content again", async () => {
    FakeWorker.started = 0;
    let worker: FakeWorker | undefined;
    const startWorker = () => (worker = new FakeWorker()) as unknown as Worker;
    let content = big;
    const loader = tableLoader("csv", {
      stat: async () => ({ size: content.length }),
      readFile: async () => content.slice(),
      startWorker,
    });
    const first = await loader.load("/w/big.csv");
    expect((worker?.transferred[0] as ArrayBuffer).byteLength).toBe(big.length);
    expect((await first.getSheet("")).rowCount).toBe(300_001);
    // Read again unchanged, the content is hashed by the document's own worker: none starts.
    expect(await loader.load("/w/big.csv")).toBe(first);
    expect(await loader.load("/w/big.csv")).toBe(first);
    expect(FakeWorker.started).toBe(1);
    expect(worker?.transferred.map((buffer) => (buffer as ArrayBuffer).byteLength)).toEqual([
      big.length,
      big.length,
      big.length,
    ]);
    content = utf8(`h1,h2\n${"3,4\n".repeat(300_000)}`);
    const second = await loader.load("/w/big.csv");
    expect(second).not.toBe(first);
    expect(FakeWorker.started).toBe(2);
    expect(await (await second.getSheet("")).rows(1, 2)).toEqual([["3", "4"]]);
  }, 30_000);

  it("hashes a large file in a worker, handing the bytes over and back, and the loader uses it", async () => {
    let worker!: FakeWorker;
    // A view into a larger buffer comes back as the same view.
    const padded = new Uint8Array(big.length + 8);
    padded.set(big, 4);
    const hashed = await fingerprintInWorker(
      padded.subarray(4, 4 + big.length),
      () => (worker = new FakeWorker()) as never,
    );
    expect(hashed.fingerprint).toBe(await contentFingerprint(big));
    expect(hashed.bytes.byteLength).toBe(big.length);
    expect(hashed.bytes.every((byte, i) => byte === big[i])).toBe(true);
    expect((worker.transferred[0] as ArrayBuffer).byteLength).toBe(big.length + 8);
    expect(worker.terminated).toBe(true);

    // A changed file hashes differently; one the worker cannot answer for fails the load.
    const changed = utf8(`h1,h2\n${"3,4\n".repeat(300_000)}`);
    const other = await fingerprintInWorker(changed, () => new FakeWorker() as never);
    expect(other.fingerprint).not.toBe(hashed.fingerprint);
    const broken = () => {
      const stopped = new FakeWorker();
      stopped.silent = true;
      queueMicrotask(() => stopped.onerror?.());
      return stopped as never;
    };
    await expect(fingerprintInWorker(big, broken)).rejects.toThrow("Table worker stopped");
  }, 30_000);

  it("reads a large file again when the worker that was to hash it has stopped", async () => {
    let worker!: FakeWorker;
    let reads = 0;
    const loader = tableLoader("csv", {
      stat: async () => ({ size: big.length }),
      readFile: async () => {
        reads++;
        return big.slice();
      },
      startWorker: () => (worker = new FakeWorker()) as never,
    });
    const first = await loader.load("/w/big.csv");
    worker.onerror?.();
    const second = await loader.load("/w/big.csv");
    expect(second).not.toBe(first);
    expect(reads).toBe(3);
    expect((await second.getSheet("")).rowCount).toBe(300_001);
  }, 30_000);

  it("fails pending and later requests once the worker stops, and forgets an aborted request", async () => {
    let worker!: FakeWorker;
    const document = await openWorkerDocument(big, "csv", undefined, () => (worker = new FakeWorker()) as never);
    worker.silent = true;
    const control = new AbortController();
    const aborted = document.getSheet("", control.signal);
    control.abort();
    await expect(aborted).rejects.toMatchObject({ name: "AbortError", message: "Table load cancelled" });
    const pending = document.getSheet("");
    worker.onerror?.();
    await expect(pending).rejects.toThrow("Table worker stopped");
    await expect(document.getSheet("")).rejects.toThrow("Table worker stopped");
    expect(worker.terminated).toBe(true);
  }, 30_000);
});

describe("the grid's rows", () => {
  const WEB_VIEW_HEIGHT_CAP = 33_554_428;

  it("keeps two million rows below the web view's height cap and reaches the last one", () => {
    const count = 2_000_000;
    const viewport = 600;
    const top = rowWindow(count, 32, viewport, 0);
    expect(top.space).toBeLessThanOrEqual(MAX_SCROLL_SPACE);
    expect(MAX_SCROLL_SPACE).toBeLessThan(WEB_VIEW_HEIGHT_CAP);
    expect(top.start).toBe(0);
    expect(top.top(0)).toBe(0);
    const bottom = rowWindow(count, 32, viewport, top.space - viewport);
    expect(bottom.end).toBe(count);
    // The last row's bottom edge lies exactly at the bottom of the viewport.
    expect(bottom.top(count - 1) + 32).toBeCloseTo(top.space, 3);
    const middle = rowWindow(count, 32, viewport, (top.space - viewport) / 2);
    expect(middle.start).toBeGreaterThan(count / 2 - 20);
    expect(middle.end).toBeLessThan(count / 2 + 40);
  });

  it("maps a short table one to one", () => {
    const window = rowWindow(100, 32, 320, 640, 0);
    expect(window.space).toBe(3200);
    expect([window.start, window.end]).toEqual([20, 31]);
    expect(window.top(20)).toBe(640);
  });

  it.each([
    ["a table twice as wide as the view", 1_600, 800, 3, 0.49875],
    ["a table as wide as the view", 800, 802, 3, 1],
    ["a very wide table stops at 25 %", 20_000, 800, 50, 0.25],
    ["a narrow table grows to at most 150 %", 200, 800, 1, 1.5],
    ["a view not measured yet", 800, 0, 3, 1],
  ])("fitting %s", (_name, natural, viewport, columns, factor) =>
    expect(fitFactor(natural, viewport, columns)).toBeCloseTo(factor, 3),
  );

  it("measures columns on the first 200 rows, wide characters counting twice, within 72 and 360 px", () => {
    const rows = [
      ["a", "中文中文中文", "x".repeat(100)],
      ...Array.from({ length: 300 }, (_, i) => [i === 250 ? "y".repeat(40) : ""]),
    ];
    expect(columnWidths(rows, 3, 100)).toEqual([72, 12 * 7 + 24, 360]);
    expect(columnWidths(rows, 3, 50)).toEqual([36, 54, 180]);
  });
});
