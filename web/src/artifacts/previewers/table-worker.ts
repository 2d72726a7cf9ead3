// The table worker: parses one table at a time off the page thread and keeps its rows; the page
// asks for a sheet's shape and then for the rows the grid shows, so a large file never blocks the
// page and its rows never all cross over.
import { contentFingerprint } from "./table-fingerprint";
import { type SheetShape, sheetShape } from "./table-grid";
import {
  loadParser,
  parserReady,
  type ParsedTable,
  parseTablePreview,
  type TableKind,
  type TableRows,
} from "./table-parse";

/** The most rows one `rows` request answers. */
export const ROW_CHUNK = 2000;

export type WorkerRequest =
  | { id: number; type: "open"; bytes: ArrayBuffer; kind: TableKind }
  | { id: number; type: "sheet"; name: string }
  | { id: number; type: "rows"; name: string; start: number; end: number }
  | { id: number; type: "fingerprint"; bytes: ArrayBuffer; offset: number; length: number };
export type WorkerAnswer =
  | { id: number; type: "opened"; sheetNames: string[]; fingerprint: string }
  | { id: number; type: "fingerprint"; fingerprint: string; bytes: ArrayBuffer }
  | ({ id: number; type: "sheet" } & SheetShape)
  | { id: number; type: "rows"; rows: TableRows }
  | { id: number; type: "error"; message: string };

/** Answers one request; separate from the worker's global scope so that it can be tested. */
export function createTableWorkerHandler(post: (answer: WorkerAnswer, transfer?: Transferable[]) => void) {
  let table: ParsedTable | null = null;
  // Requests that came while a parser was loading wait for it, in their order.
  let waiting: Promise<unknown> | null = null;
  const handle = (request: WorkerRequest) => {
    if (waiting) {
      const after = waiting.then(() => answer(request));
      waiting = after;
      void after.then(() => {
        if (waiting === after) waiting = null;
      });
      return;
    }
    if (request.type === "open") {
      // Later requests wait for the parser, if it must load, and for the table's fingerprint.
      const ready = parserReady(request.kind) ? Promise.resolve() : loadParser(request.kind);
      waiting = ready.then(() => open(request));
      const started = waiting;
      void started.then(() => {
        if (waiting === started) waiting = null;
      });
      return;
    }
    answer(request);
  };
  // The content's fingerprint comes with the sheet names, so the page can tell a later reading of
  // the same content without hashing it again.
  const open = async (request: Extract<WorkerRequest, { type: "open" }>) => {
    const { id } = request;
    let fingerprint: string;
    try {
      fingerprint = await contentFingerprint(new Uint8Array(request.bytes));
    } catch {
      post({ id, type: "error", message: "Unable to read the table" });
      return;
    }
    try {
      table = null;
      table = parseTablePreview(new Uint8Array(request.bytes), request.kind);
      post({ id, type: "opened", sheetNames: table.sheetNames, fingerprint });
    } catch (error) {
      const message = error instanceof Error && error.message ? error.message : "Unable to parse table";
      post({ id, type: "error", message });
    }
  };
  const answer = (request: WorkerRequest) => {
    const { id } = request;
    if (request.type === "fingerprint") {
      // The bytes go back with their fingerprint.
      contentFingerprint(new Uint8Array(request.bytes, request.offset, request.length)).then(
        (fingerprint) => post({ id, type: "fingerprint", fingerprint, bytes: request.bytes }, [request.bytes]),
        () => post({ id, type: "error", message: "Unable to read the table" }),
      );
      return;
    }
    try {
      if (request.type === "open") return;
      if (!table) throw new Error("Table has not been loaded");
      const rows = table.rows(request.name);
      if (request.type === "sheet") {
        post({ id, type: "sheet", ...sheetShape(rows) });
        return;
      }
      const start = Math.max(0, Math.floor(request.start));
      const end = Math.min(Math.floor(request.end), start + ROW_CHUNK);
      post({ id, type: "rows", rows: rows.slice(start, Math.max(start, end)) });
    } catch (error) {
      const message = error instanceof Error && error.message ? error.message : "Unable to parse table";
      post({ id, type: "error", message });
    }
  };
  return handle;
}

// Inside a worker: answer the page's messages.
const scope = globalThis as unknown as {
  WorkerGlobalScope?: unknown;
  postMessage(message: unknown, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent<WorkerRequest>) => void) | null;
};
if (typeof scope.WorkerGlobalScope !== "undefined") {
  const handle = createTableWorkerHandler((answer, transfer) => scope.postMessage(answer, transfer ?? []));
  scope.onmessage = (event) => handle(event.data);
}
