// What the composer keeps of what the user typed and has not sent: the drafts of tasks and the
// new tasks whose first prompt never went through. The records are held in memory, where the
// composer reads them, and written whole to the program's data folder by the native side,
// which reports a write the disk refused (the web view's own storage loses such a write
// without a word). A write that failed is said at once and tried again until it goes through;
// meanwhile what was typed stays in memory and in view.
import { DISK_FULL_TEXT, isDiskFull } from "../errors/error-text";
import { errorText, invoke, isDesktopShell } from "../shell/bridge";
import { DRAFTS_STORAGE_KEY } from "./prompt-drafts";
import { UNSENT_TASKS_STORAGE_KEY } from "./unsent-tasks";

/** The records kept, by the names they had in local storage (whose texts they keep as they were). */
export const COMPOSER_RECORD_NAMES = [DRAFTS_STORAGE_KEY, UNSENT_TASKS_STORAGE_KEY] as const;
/** How long a refused write waits before it is tried again. */
export const RECORD_RETRY_MS = 3_000;

export interface RecordFile {
  read(): Promise<Record<string, string>>;
  write(records: Record<string, string>): Promise<unknown>;
}

export interface RecordWatcher {
  /** A write failed; `text` is what the user reads. Told once for each change that could not be kept. */
  failed?: (text: string) => void;
  /** Every record is written again after a failure. */
  written?: () => void;
}

type Storage = Pick<globalThis.Storage, "getItem" | "setItem">;

const nativeFile: RecordFile = {
  read: () => invoke("composer_records_read"),
  write: (records) => invoke("composer_records_write", { records }),
};

export function createComposerRecords(options: { file?: RecordFile | null; legacy?: Storage; retryMs?: number } = {}) {
  const legacy = options.legacy ?? (typeof localStorage === "undefined" ? undefined : localStorage);
  const file = options.file === undefined ? (isDesktopShell() ? nativeFile : null) : options.file;
  const retryMs = options.retryMs ?? RECORD_RETRY_MS;
  const values = new Map<string, string>();
  const watchers = new Set<RecordWatcher>();
  // Changes not yet on disk; a write running; the failure told for the changes since.
  let unwritten = false;
  let writing = false;
  let failing = false;
  let told = false;
  let retry: ReturnType<typeof setTimeout> | undefined;

  /** Reads the records; a name the file does not hold yet takes what local storage kept under it. */
  async function load(): Promise<void> {
    if (!file) return;
    let stored: Record<string, string> | null = null;
    try {
      stored = await file.read();
    } catch (error) {
      console.warn("[composer-records] reading the records failed:", errorText(error));
    }
    for (const name of COMPOSER_RECORD_NAMES) {
      const text = stored?.[name] ?? legacyItem(name);
      if (text === null || values.has(name)) continue;
      values.set(name, text);
      // Written to the file the first time: the local storage copy is read only once.
      if (stored !== null && stored[name] === undefined) unwritten = true;
    }
    if (unwritten) void flush();
  }

  function legacyItem(name: string): string | null {
    try {
      return legacy?.getItem(name) ?? null;
    } catch {
      return null;
    }
  }

  async function flush(): Promise<void> {
    if (!file || writing) return;
    clearTimeout(retry);
    retry = undefined;
    while (unwritten) {
      unwritten = false;
      writing = true;
      try {
        await file.write(Object.fromEntries(values));
      } catch (error) {
        unwritten = true;
        refused(errorText(error));
        return;
      } finally {
        writing = false;
      }
    }
    if (!failing) return;
    failing = false;
    told = false;
    for (const watcher of Array.from(watchers)) watcher.written?.();
  }

  function refused(reason: string) {
    failing = true;
    retry = setTimeout(() => void flush(), retryMs);
    if (told) return;
    told = true;
    console.warn("[composer-records] keeping what was typed failed:", reason);
    // Only a full disk has words of its own; any other failure is tried again as quietly.
    if (!isDiskFull(reason)) return;
    for (const watcher of Array.from(watchers)) watcher.failed?.(DISK_FULL_TEXT);
  }

  return {
    load,
    getItem(name: string): string | null {
      return file ? (values.get(name) ?? null) : legacyItem(name);
    },
    setItem(name: string, value: string): void {
      if (!file) {
        legacy?.setItem(name, value);
        return;
      }
      if (values.get(name) === value) return;
      values.set(name, value);
      unwritten = true;
      // A change that cannot be kept either is told again.
      told = false;
      void flush();
    },
    /** Whether some change is not on disk yet. */
    unwritten: () => unwritten || writing,
    /** Whether the last write was refused (its changes wait in memory for the next try). */
    refusing: () => failing,
    watch(watcher: RecordWatcher): () => void {
      watchers.add(watcher);
      return () => watchers.delete(watcher);
    },
    dispose() {
      clearTimeout(retry);
      retry = undefined;
      watchers.clear();
    },
  };
}
export type ComposerRecords = ReturnType<typeof createComposerRecords>;

let pageRecords: ComposerRecords | null = null;

/** Reads the page's records before the page is drawn: the composer reads them as it is made. */
export async function loadComposerRecords(): Promise<void> {
  pageRecords?.dispose();
  pageRecords = createComposerRecords();
  await pageRecords.load();
}

/** The page's records: those loaded at start, else (a page drawn without start-up) local storage itself. */
export function composerRecords(): ComposerRecords {
  pageRecords ??= createComposerRecords({ file: null });
  return pageRecords;
}
