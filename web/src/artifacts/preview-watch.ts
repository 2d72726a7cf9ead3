// Follows every previewed file on disk and tells its panels when the content really changed.
// One file-system watch per path serves every task that previews it; a change is confirmed by a
// fingerprint, so a touch that keeps the content reloads nothing.
import { createSignal } from "solid-js";
import { type FileInfo, files, type WatchEvent } from "../shell/native";
import { choosePreviewer, SIZE_CEILINGS } from "./previewer-choice";

export interface WatchEntry {
  version: number;
  loading: boolean;
  failed: boolean;
  awaitingHint: boolean;
  unreachable: boolean;
}
export type LoadResult = boolean | "too-large";

export const WATCH_DELAY_MS = 2000;
export const CHECK_DELAY_MS = 250;
const NEW_ENTRY: WatchEntry = { version: 0, loading: false, failed: false, awaitingHint: false, unreachable: false };

export interface WatchDeps {
  stat: (path: string) => Promise<FileInfo>;
  readFile: (path: string) => Promise<Uint8Array>;
  watch: (path: string, onEvent: (event: WatchEvent) => void) => Promise<() => Promise<void>>;
  /** Hashes off the page thread. */
  digest: (bytes: Uint8Array) => Promise<string>;
}

const defaultDeps: WatchDeps = {
  stat: files.stat,
  readFile: files.readFile,
  watch: (path, onEvent) => files.watch([path], onEvent, { delayMs: WATCH_DELAY_MS }),
  async digest(bytes) {
    const hash = await crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>);
    return Array.from(new Uint8Array(hash), (b) => b.toString(16).padStart(2, "0")).join("");
  },
};

/**
 * The content fingerprint of a regular file. Only a file that has a previewer and fits under its
 * ceiling is read; any other file is stood for by its size and change time.
 */
export async function previewFingerprint(path: string, info: FileInfo, deps: WatchDeps): Promise<string> {
  if (!info.isFile) throw new Error("not a regular file");
  const kind = choosePreviewer(path).kind;
  if (kind === "unsupported" || info.size > SIZE_CEILINGS[kind]) return `too-large:${info.size}:${info.mtime}`;
  const bytes = await deps.readFile(path);
  if (bytes.byteLength > SIZE_CEILINGS[kind]) return `too-large:${bytes.byteLength}`;
  return deps.digest(bytes);
}

interface WatchRecord {
  owners: Set<string>;
  stopWatch: (() => Promise<void>) | null;
  baseline: string | null;
  baselineReady: boolean;
  pendingCheck: boolean;
  checkInFlight: boolean;
  timer: ReturnType<typeof setTimeout> | undefined;
}

export function createPreviewWatch(deps: WatchDeps = defaultDeps) {
  const [entries, setEntries] = createSignal<ReadonlyMap<string, WatchEntry>>(new Map());
  const records = new Map<string, WatchRecord>();
  const key = (owner: string, path: string) => `${owner}\u0000${path}`;

  const change = (owner: string, path: string, next: (entry: WatchEntry) => WatchEntry | null) =>
    setEntries((current) => {
      const k = key(owner, path);
      const map = new Map(current);
      const updated = next(current.get(k) ?? NEW_ENTRY);
      if (updated) map.set(k, updated);
      else map.delete(k);
      return map;
    });
  const everyOwner = (path: string, record: WatchRecord, next: (entry: WatchEntry) => WatchEntry) => {
    for (const owner of record.owners) change(owner, path, next);
  };
  const unreachable = (entry: WatchEntry): WatchEntry => ({
    version: entry.unreachable ? entry.version : entry.version + 1,
    loading: false,
    failed: false,
    awaitingHint: false,
    unreachable: true,
  });

  const schedule = (path: string, record: WatchRecord) => {
    clearTimeout(record.timer);
    record.timer = setTimeout(() => {
      if (records.get(path) !== record) return;
      if (!record.baselineReady || record.checkInFlight) record.pendingCheck = true;
      else void check(path, record);
    }, CHECK_DELAY_MS);
  };

  const check = async (path: string, record: WatchRecord) => {
    if (record.checkInFlight) {
      record.pendingCheck = true;
      return;
    }
    record.checkInFlight = true;
    record.pendingCheck = false;
    try {
      let info: FileInfo;
      try {
        info = await deps.stat(path);
        if (!info.isFile) throw new Error("not a regular file");
      } catch {
        if (records.get(path) !== record) return;
        record.baseline = null;
        record.baselineReady = true;
        everyOwner(path, record, unreachable);
        return;
      }
      let fingerprint: string;
      try {
        fingerprint = await previewFingerprint(path, info, deps);
      } catch {
        if (records.get(path) === record) {
          everyOwner(path, record, (e) => ({ ...e, failed: true, loading: false, awaitingHint: false }));
        }
        return;
      }
      if (records.get(path) !== record || (record.baselineReady && record.baseline === fingerprint)) return;
      record.baseline = fingerprint;
      record.baselineReady = true;
      everyOwner(path, record, (e) => ({ ...e, unreachable: false, loading: true, version: e.version + 1 }));
    } finally {
      record.checkInFlight = false;
      if (record.pendingCheck && records.get(path) === record) schedule(path, record);
    }
  };

  const startWatch = (watched: string, path: string, record: WatchRecord, concerns: (event: WatchEvent) => boolean) =>
    deps
      .watch(watched, (event) => {
        if (records.get(path) === record && concerns(event)) schedule(path, record);
      })
      .then(
        (stop) => {
          if (records.get(path) === record) record.stopWatch = stop;
          else void stop().catch(() => {});
        },
        () => {},
      );

  // Only a regular file is watched and read: a pipe or device announced as output stays untouched.
  // A file announced before it is written is awaited in its folder, whose events about it start
  // a check; the check finds it once it is there.
  const startRecord = async (path: string, record: WatchRecord) => {
    let info: FileInfo | null = null;
    try {
      info = await deps.stat(path);
    } catch {
      info = null;
    }
    try {
      if (records.get(path) !== record) return;
      if (!info) {
        const folder = path.slice(0, path.lastIndexOf("/")) || "/";
        void startWatch(folder, path, record, (event) => event.paths.length === 0 || event.paths.includes(path));
        throw new Error("not written yet");
      }
      if (!info.isFile) throw new Error("not a regular file");
      void startWatch(path, path, record, () => true);
      record.baseline = await previewFingerprint(path, info, deps);
    } catch {
      if (records.get(path) === record) everyOwner(path, record, (e) => ({ ...e, unreachable: true }));
    } finally {
      record.baselineReady = true;
      if (record.pendingCheck && records.get(path) === record) void check(path, record);
    }
  };

  return {
    watchPreviewFile(owner: string, rawPath: string) {
      const path = rawPath.trim();
      if (!owner || !path) return;
      change(owner, path, (entry) => entry);
      let record = records.get(path);
      if (record) {
        record.owners.add(owner);
        return;
      }
      record = {
        owners: new Set([owner]),
        stopWatch: null,
        baseline: null,
        baselineReady: false,
        pendingCheck: false,
        checkInFlight: false,
        timer: undefined,
      };
      records.set(path, record);
      void startRecord(path, record);
    },
    unwatchPreviewFile(owner: string, rawPath: string) {
      const path = rawPath.trim();
      const record = records.get(path);
      change(owner, path, () => null);
      if (!record) return;
      record.owners.delete(owner);
      if (record.owners.size > 0) return;
      clearTimeout(record.timer);
      void record.stopWatch?.().catch(() => {});
      records.delete(path);
    },
    previewWatchEntry: (owner: string, path: string): WatchEntry | null =>
      entries().get(key(owner, path.trim())) ?? null,
    requestReload(owner: string, path: string) {
      if (!entries().has(key(owner, path.trim()))) return;
      change(owner, path.trim(), (e) => ({ ...e, loading: true, version: e.version + 1 }));
    },
    reportLoadResult(owner: string, path: string, result: LoadResult) {
      if (!entries().has(key(owner, path.trim()))) return;
      change(owner, path.trim(), (e) => {
        if (result === "too-large")
          return { ...e, loading: false, failed: false, awaitingHint: false, unreachable: false };
        if (!e.loading && !(e.failed && result)) return e;
        return result
          ? { ...e, loading: false, failed: false, awaitingHint: true }
          : { ...e, loading: false, failed: true, awaitingHint: false };
      });
    },
    acknowledgeUpdateHint(owner: string, path: string): boolean {
      const entry = entries().get(key(owner, path.trim()));
      if (!entry?.awaitingHint) return false;
      change(owner, path.trim(), (e) => ({ ...e, awaitingHint: false }));
      return true;
    },
    /** Paths with a live record (tests). */
    watchedPaths: () => [...records.keys()],
  };
}
export type PreviewWatch = ReturnType<typeof createPreviewWatch>;
