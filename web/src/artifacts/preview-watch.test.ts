import { createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FileInfo, WatchEvent } from "../shell/native";
import { CHECK_DELAY_MS, createPreviewWatch, type WatchDeps } from "./preview-watch";

vi.mock("../shell/native", () => ({ files: {} }));

/** A fake disk whose watch handlers can be fired by hand. As the native watch, it refuses to watch
 *  a path that does not exist; a folder's watch hears about the files in it. */
function fakeDisk() {
  const contents = new Map<string, { bytes: Uint8Array; isFile?: boolean; size?: number }>();
  const folders = new Set(["/w"]);
  const handlers = new Map<string, Array<(event: WatchEvent) => void>>();
  const reads: string[] = [];
  let watches = 0;
  let stops = 0;
  const deps: WatchDeps = {
    stat: async (path) => {
      const entry = contents.get(path);
      if (!entry) throw new Error("No such file or directory");
      return { isFile: entry.isFile ?? true, size: entry.size ?? entry.bytes.length, mtime: 1 } as FileInfo;
    },
    readFile: async (path) => {
      reads.push(path);
      const entry = contents.get(path);
      if (!entry) throw new Error("gone");
      return entry.bytes;
    },
    watch: async (path, onEvent) => {
      if (!contents.has(path) && !folders.has(path))
        throw new Error(`failed to watch ${path}: the path does not exist`);
      watches++;
      handlers.set(path, [...(handlers.get(path) ?? []), onEvent]);
      return async () => {
        stops++;
      };
    },
    digest: async (bytes) => Array.from(bytes).join(","),
  };
  const write = (path: string, text: string, extra: { isFile?: boolean; size?: number } = {}) =>
    contents.set(path, { bytes: new TextEncoder().encode(text), ...extra });
  const fire = (path: string) => {
    const folder = path.slice(0, path.lastIndexOf("/"));
    for (const handler of [...(handlers.get(path) ?? []), ...(handlers.get(folder) ?? [])])
      handler({ kind: "modify", paths: [path] });
  };
  return {
    deps,
    write,
    remove: (path: string) => contents.delete(path),
    fire,
    reads,
    counts: () => ({ watches, stops }),
  };
}

const settle = async () => {
  await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS + 10);
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function withWatch(
  run: (disk: ReturnType<typeof fakeDisk>, watch: ReturnType<typeof createPreviewWatch>) => Promise<void>,
) {
  return createRoot(async (dispose) => {
    const disk = fakeDisk();
    await run(disk, createPreviewWatch(disk.deps));
    dispose();
  });
}

describe("watching previewed files", () => {
  it("reloads only on a real content change, and a failed reload can be retried", () =>
    withWatch(async (disk, watch) => {
      disk.write("/w/a.md", "one");
      watch.watchPreviewFile("s", "/w/a.md");
      await settle();
      disk.fire("/w/a.md");
      await settle();
      expect(watch.previewWatchEntry("s", "/w/a.md")?.version).toBe(0);
      disk.write("/w/a.md", "two");
      disk.fire("/w/a.md");
      await settle();
      expect(watch.previewWatchEntry("s", "/w/a.md")).toMatchObject({ version: 1, loading: true });
      watch.reportLoadResult("s", "/w/a.md", false);
      expect(watch.previewWatchEntry("s", "/w/a.md")).toMatchObject({ failed: true, loading: false });
      watch.requestReload("s", "/w/a.md");
      watch.reportLoadResult("s", "/w/a.md", true);
      expect(watch.acknowledgeUpdateHint("s", "/w/a.md")).toBe(true);
      expect(watch.acknowledgeUpdateHint("s", "/w/a.md")).toBe(false);
    }));

  it("marks a deleted file unreachable once, and reloads it when it is back", () =>
    withWatch(async (disk, watch) => {
      disk.write("/w/a.md", "one");
      watch.watchPreviewFile("s", "/w/a.md");
      await settle();
      disk.remove("/w/a.md");
      disk.fire("/w/a.md");
      await settle();
      disk.fire("/w/a.md");
      await settle();
      expect(watch.previewWatchEntry("s", "/w/a.md")).toMatchObject({ version: 1, unreachable: true, failed: false });
      disk.write("/w/a.md", "back");
      disk.fire("/w/a.md");
      await settle();
      expect(watch.previewWatchEntry("s", "/w/a.md")).toMatchObject({ version: 2, unreachable: false, loading: true });
    }));

  it("a file announced before it is written loads once it is written, and only its own changes check it", () =>
    withWatch(async (disk, watch) => {
      watch.watchPreviewFile("s", "/w/later.md");
      await settle();
      expect(watch.previewWatchEntry("s", "/w/later.md")).toMatchObject({ version: 0, unreachable: true });
      disk.write("/w/other.md", "x");
      disk.fire("/w/other.md");
      await settle();
      expect(disk.reads).toEqual([]);
      disk.write("/w/later.md", "written");
      disk.fire("/w/later.md");
      await settle();
      expect(watch.previewWatchEntry("s", "/w/later.md")).toMatchObject({
        version: 1,
        unreachable: false,
        loading: true,
      });
      disk.write("/w/later.md", "again");
      disk.fire("/w/later.md");
      await settle();
      expect(watch.previewWatchEntry("s", "/w/later.md")?.version).toBe(2);
      watch.unwatchPreviewFile("s", "/w/later.md");
      expect(disk.counts()).toEqual({ watches: 1, stops: 1 });
    }));

  it("shares one watch among tasks and stops it with the last one", () =>
    withWatch(async (disk, watch) => {
      disk.write("/w/a.md", "one");
      watch.watchPreviewFile("s1", "/w/a.md");
      watch.watchPreviewFile("s2", " /w/a.md ");
      await settle();
      expect(disk.counts()).toEqual({ watches: 1, stops: 0 });
      watch.unwatchPreviewFile("s1", "/w/a.md");
      await settle();
      expect(disk.counts().stops).toBe(0);
      expect(watch.previewWatchEntry("s1", "/w/a.md")).toBeNull();
      watch.unwatchPreviewFile("s2", "/w/a.md");
      await settle();
      expect(disk.counts().stops).toBe(1);
      expect(watch.watchedPaths()).toEqual([]);
    }));

  it.each([
    ["a pipe is neither watched nor read", "/w/fifo.csv", { isFile: false }, 0],
    ["a table over its ceiling is never read", "/w/huge.csv", { size: 200 * 1024 * 1024 }, 1],
    ["a file without a previewer is never read", "/w/photo.png", {}, 1],
  ])("%s", (_name, path, extra, watches) =>
    withWatch(async (disk, watch) => {
      disk.write(path, "x", extra);
      watch.watchPreviewFile("s", path);
      await settle();
      disk.fire(path);
      await settle();
      expect(disk.reads).toEqual([]);
      expect(disk.counts().watches).toBe(watches);
    }),
  );
});
