// Loads a table for the previewers: checks the size before and after reading, skips parsing
// when the same file content is asked for again, and parses files of 1 MiB and more in the
// table worker, which keeps their rows: the page fetches only the rows it shows.
import { files } from "../../shell/native";
import { contentFingerprint } from "./table-fingerprint";
import { type SheetShape, sheetShape } from "./table-grid";
import type { TableKind, TableRows } from "./table-parse";
import type { WorkerAnswer, WorkerRequest } from "./table-worker";

export const TABLE_SIZE_LIMIT = 100 * 1024 * 1024;
export const WORKER_THRESHOLD = 1024 * 1024;

export class TablePreviewSizeLimitError extends Error {
  override name = "TablePreviewSizeLimitError";
  constructor(readonly size: number) {
    super("Table exceeds the preview size limit");
  }
}

export const cancelled = () => new DOMException("Table load cancelled", "AbortError");
export const isCancellation = (error: unknown) => error instanceof DOMException && error.name === "AbortError";

/** A sheet as the grid gets it: its shape at once, any other rows on request. */
export interface TableSheet extends SheetShape {
  /** Rows `start` to `end` (excluded), header row included in the count. */
  rows(start: number, end: number): Promise<TableRows>;
}

export interface TableDocument {
  sheetNames: string[];
  /** The fingerprint of the content it was parsed from. */
  fingerprint: string;
  getSheet(sheet: string, signal?: AbortSignal): Promise<TableSheet>;
  /** Hashes other bytes where the document was parsed (its worker), handing them back. */
  digest(bytes: Uint8Array): Promise<{ fingerprint: string; bytes: Uint8Array }>;
  dispose(): void;
}

function stopIfCancelled(signal?: AbortSignal) {
  if (signal?.aborted) throw cancelled();
}

export type WorkerFactory = () => Worker;
const startTableWorker: WorkerFactory = () =>
  new Worker(new URL("./table-worker.ts", import.meta.url), { type: "module" });

/**
 * The fingerprint of a large file, hashed in a worker of its own: the browser's digest holds its
 * caller for the whole hash (over a second for 100 MiB), and so does copying that many bytes. The
 * bytes are handed to the worker and come back with the fingerprint.
 */
export async function fingerprintInWorker(
  bytes: Uint8Array,
  start: WorkerFactory = startTableWorker,
): Promise<{ fingerprint: string; bytes: Uint8Array }> {
  const worker = start();
  try {
    const { buffer, byteOffset, byteLength } = bytes;
    return await new Promise((resolve, reject) => {
      worker.onmessage = (event: MessageEvent<WorkerAnswer>) => {
        const answer = event.data;
        if (answer?.type === "fingerprint")
          resolve({ fingerprint: answer.fingerprint, bytes: new Uint8Array(answer.bytes, byteOffset, byteLength) });
        else reject(new Error("Unable to read the table"));
      };
      worker.onerror = () => reject(new Error("Table worker stopped"));
      worker.onmessageerror = () => reject(new Error("Table worker stopped"));
      const request: WorkerRequest = {
        id: 0,
        type: "fingerprint",
        bytes: buffer as ArrayBuffer,
        offset: byteOffset,
        length: byteLength,
      };
      worker.postMessage(request, [buffer as ArrayBuffer]);
    });
  } finally {
    worker.terminate();
  }
}

/** A table parsed in a worker, which keeps its rows; the bytes are handed over, not copied. */
export async function openWorkerDocument(
  bytes: Uint8Array,
  kind: TableKind,
  signal?: AbortSignal,
  start: WorkerFactory = startTableWorker,
): Promise<TableDocument> {
  const worker = start();
  let nextId = 0;
  let stopped = false;
  const pending = new Map<number, { resolve(answer: WorkerAnswer): void; reject(error: unknown): void }>();
  const stop = () => {
    if (stopped) return;
    stopped = true;
    worker.terminate();
    for (const request of pending.values()) request.reject(new Error("Table worker stopped"));
    pending.clear();
  };
  worker.onerror = stop;
  worker.onmessageerror = stop;
  worker.onmessage = (event: MessageEvent<WorkerAnswer>) => {
    const answer = event.data;
    const request = answer && typeof answer.id === "number" ? pending.get(answer.id) : undefined;
    if (!request) return;
    pending.delete(answer.id);
    if (answer.type === "error") request.reject(new Error(answer.message));
    else request.resolve(answer);
  };
  const ask = (message: Omit<WorkerRequest, "id">, signal?: AbortSignal, transfer: Transferable[] = []) =>
    new Promise<WorkerAnswer>((resolve, reject) => {
      if (stopped) return reject(new Error("Table worker stopped"));
      if (signal?.aborted) return reject(cancelled());
      const id = nextId++;
      pending.set(id, { resolve, reject });
      signal?.addEventListener(
        "abort",
        () => {
          if (pending.delete(id)) reject(cancelled());
        },
        { once: true },
      );
      try {
        worker.postMessage({ ...message, id }, transfer);
      } catch (error) {
        pending.delete(id);
        reject(error);
      }
    });

  const buffer =
    bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength
      ? (bytes.buffer as ArrayBuffer)
      : (bytes.slice().buffer as ArrayBuffer);
  let opened: WorkerAnswer;
  try {
    opened = await ask({ type: "open", bytes: buffer, kind } as Omit<WorkerRequest, "id">, signal, [buffer]);
    if (opened.type !== "opened") throw new Error("Unexpected table worker response");
  } catch (error) {
    stop();
    throw error;
  }
  const rowsOf = (name: string) => async (start: number, end: number) => {
    const answer = await ask({ type: "rows", name, start, end } as Omit<WorkerRequest, "id">);
    if (answer.type !== "rows") throw new Error("Unexpected table worker response");
    return answer.rows;
  };
  const sheets = new Map<string, TableSheet>();
  return {
    sheetNames: opened.sheetNames,
    fingerprint: opened.fingerprint,
    async digest(content) {
      const { buffer, byteOffset, byteLength } = content;
      const request = { type: "fingerprint", bytes: buffer, offset: byteOffset, length: byteLength };
      const answer = await ask(request as Omit<WorkerRequest, "id">, undefined, [buffer as ArrayBuffer]);
      if (answer.type !== "fingerprint") throw new Error("Unexpected table worker response");
      return { fingerprint: answer.fingerprint, bytes: new Uint8Array(answer.bytes, byteOffset, byteLength) };
    },
    async getSheet(name, sheetSignal) {
      const known = sheets.get(name);
      if (known) return known;
      const answer = await ask({ type: "sheet", name } as Omit<WorkerRequest, "id">, sheetSignal);
      if (answer.type !== "sheet") throw new Error("Unexpected table worker response");
      const { rowCount, columnCount, head } = answer;
      const sheet: TableSheet = { rowCount, columnCount, head, rows: rowsOf(name) };
      sheets.set(name, sheet);
      return sheet;
    },
    dispose: stop,
  };
}

async function openPageDocument(bytes: Uint8Array, kind: TableKind): Promise<TableDocument> {
  const { loadParser, parseTablePreview } = await import("./table-parse");
  await loadParser(kind);
  const table = parseTablePreview(bytes, kind);
  return {
    sheetNames: table.sheetNames,
    fingerprint: await contentFingerprint(bytes),
    async digest(content) {
      return { fingerprint: await contentFingerprint(content), bytes: content };
    },
    async getSheet(sheet, signal) {
      stopIfCancelled(signal);
      const rows = table.rows(sheet);
      return { ...sheetShape(rows), rows: async (start, end) => rows.slice(start, end) };
    },
    dispose() {},
  };
}

export interface TableLoaderDeps {
  stat(path: string): Promise<{ size: number }>;
  readFile(path: string): Promise<Uint8Array>;
  startWorker?: WorkerFactory;
}

/**
 * One per previewer: remembers the last document so an unchanged file is not parsed again. The
 * content read again is hashed where that document was parsed: a large file in the document's
 * own worker, so a reload starts no worker unless the content changed.
 */
export function tableLoader(kind: TableKind, deps: TableLoaderDeps = files) {
  let remembered: { path: string; document: TableDocument } | null = null;
  const clear = () => {
    remembered?.document.dispose();
    remembered = null;
  };
  return {
    clear,
    async load(path: string, signal?: AbortSignal): Promise<TableDocument> {
      stopIfCancelled(signal);
      const info = await deps.stat(path);
      if (info.size > TABLE_SIZE_LIMIT) {
        clear();
        throw new TablePreviewSizeLimitError(info.size);
      }
      stopIfCancelled(signal);
      const read = await deps.readFile(path);
      if (read.byteLength > TABLE_SIZE_LIMIT) {
        clear();
        throw new TablePreviewSizeLimitError(read.byteLength);
      }
      stopIfCancelled(signal);
      let bytes = read;
      if (remembered && remembered.path === path) {
        const known = remembered.document;
        try {
          const hashed = await known.digest(bytes);
          bytes = hashed.bytes;
          if (hashed.fingerprint === known.fingerprint && remembered?.document === known) return known;
        } catch {
          // Its worker stopped, with the bytes handed to it: read them again.
          bytes = await deps.readFile(path);
          if (bytes.byteLength > TABLE_SIZE_LIMIT) {
            clear();
            throw new TablePreviewSizeLimitError(bytes.byteLength);
          }
        }
      }
      clear();
      const document =
        bytes.byteLength >= WORKER_THRESHOLD
          ? await openWorkerDocument(bytes, kind, signal, deps.startWorker)
          : await openPageDocument(bytes, kind);
      if (signal?.aborted) {
        document.dispose();
        throw cancelled();
      }
      remembered = { path, document };
      return document;
    },
  };
}
