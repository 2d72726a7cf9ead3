import { describe, expect, it } from "vitest";
import type { DirectoryEntry } from "../shell/command-types";
import { createFileTreeLoader, fileLang, listFileTree, mergeFileTree, type WorkspaceFileNode } from "./file-tree";

const file = (path: string, ignored = false): DirectoryEntry => ({
  name: path.split("/").pop() ?? path,
  path,
  type: "file",
  ignored,
});
const dir = (path: string): DirectoryEntry => ({
  name: path.split("/").pop() ?? path,
  path,
  type: "directory",
  ignored: false,
});

/** A fake listing over a map of relative folder → entries; unknown folders fail. */
function lister(levels: Record<string, DirectoryEntry[]>) {
  const calls: string[] = [];
  const list = async (relative: string) => {
    calls.push(relative);
    const entries = levels[relative];
    if (!entries) throw new Error(`permission denied: ${relative}`);
    return entries;
  };
  return { list, calls };
}

describe("listing the session directory", () => {
  it("builds folders before the next entry, skips ignored entries and joins absolute paths", async () => {
    const { list } = lister({
      "": [dir("docs"), file("node_modules", true), file("a.CSV")],
      docs: [file("docs/Readme")],
    });
    const { nodes, topError } = await listFileTree("/w/s/", list);
    expect(topError).toBeNull();
    expect(nodes).toEqual([
      {
        id: 0,
        name: "docs",
        type: "folder",
        path: "/w/s/docs",
        expanded: false,
        children: [{ id: 1, name: "Readme", type: "file", path: "/w/s/docs/Readme", lang: "readme" }],
      },
      { id: 2, name: "a.CSV", type: "file", path: "/w/s/a.CSV", lang: "csv" },
    ]);
  });

  it("stops at the depth and node caps, so a folder linking to itself ends", async () => {
    // "loop" lists itself again under a longer path each time, as a self-link does.
    const list = async (relative: string): Promise<DirectoryEntry[]> => [
      dir(relative ? `${relative}/loop` : "loop"),
      file(relative ? `${relative}/f.txt` : "f.txt"),
    ];
    const deep = await listFileTree("/w", list, { maxDepth: 5, maxNodes: 1000 });
    let depth = 0;
    for (let level = deep.nodes; level.length; level = level[0]?.children ?? []) depth++;
    expect(depth).toBe(5);
    expect(deep.truncated).toBe(true);

    const wide = await listFileTree("/w", async () => Array.from({ length: 50 }, (_, i) => file(`f${i}`)), {
      maxDepth: 5,
      maxNodes: 7,
    });
    expect(wide.nodes).toHaveLength(7);
    expect(wide.truncated).toBe(true);
  });

  it("visits a relative path once and keeps a failed lower level empty, reporting only the top", async () => {
    const { list } = lister({ "": [dir("a"), dir("a"), dir("locked")], a: [file("a/x")] });
    const listed = await listFileTree("/w", list);
    expect(listed.nodes.map((n) => n.name)).toEqual(["a", "locked"]);
    expect(listed.nodes[1]?.children).toEqual([]);
    expect(listed.topError).toBeNull();
    const top = await listFileTree("/w", lister({}).list);
    expect(String(top.topError)).toMatch(/permission denied/);
  });

  it.each([
    ["report.XLSX", "xlsx"],
    ["archive.tar.gz", "gz"],
    ["Makefile", "makefile"],
    [".env", "env"],
  ])("the language of %s is %s", (name, lang) => expect(fileLang(name)).toBe(lang));
});

describe("merging a listing into the shown tree", () => {
  const tree = async (levels: Record<string, DirectoryEntry[]>) =>
    (await listFileTree("/w", lister(levels).list)).nodes;

  it("answers the same tree when nothing changed", async () => {
    const levels = { "": [dir("d"), file("a.md")], d: [file("d/b.csv")] };
    const current = await tree(levels);
    expect(mergeFileTree(current, await tree(levels))).toBe(current);
  });

  it("keeps unchanged nodes and an expanded folder, and takes new ones", async () => {
    const current = await tree({ "": [dir("d"), file("a.md")], d: [file("d/b.csv")] });
    const expanded: WorkspaceFileNode[] = [{ ...(current[0] as WorkspaceFileNode), expanded: true }, current[1]!];
    const merged = mergeFileTree(
      expanded,
      await tree({ "": [dir("d"), file("a.md")], d: [file("d/b.csv"), file("d/new.txt")] }),
    );
    expect(merged).not.toBe(expanded);
    expect(merged[1]).toBe(expanded[1]);
    expect(merged[0]).toMatchObject({ id: expanded[0]!.id, expanded: true });
    expect(merged[0]?.children?.[0]).toBe(expanded[0]?.children?.[0]);
    expect(merged[0]?.children?.map((n) => n.name)).toEqual(["b.csv", "new.txt"]);
  });

  it("takes a node whose type changed as listed", async () => {
    const current = await tree({ "": [file("x")] });
    const merged = mergeFileTree(current, await tree({ "": [dir("x")], x: [] }));
    expect(merged[0]?.type).toBe("folder");
  });
});

describe("the file tree loader", () => {
  function deferredLister() {
    const waiting: Array<() => void> = [];
    let calls = 0;
    const listLevel = (_directory: string, _relative: string) =>
      new Promise<DirectoryEntry[]>((resolve) => {
        calls++;
        waiting.push(() => resolve([file(`f${calls}`)]));
      });
    return { listLevel, waiting, calls: () => calls };
  }

  it("never starts a listing while one runs; requests meanwhile give one more listing", async () => {
    const fake = deferredLister();
    const trees: WorkspaceFileNode[][] = [];
    const loader = createFileTreeLoader({ listLevel: fake.listLevel, onTree: (_d, nodes) => trees.push(nodes) });
    const first = loader.refresh("/w");
    void loader.refresh("/w");
    void loader.refresh("/w");
    expect(fake.calls()).toBe(1);
    fake.waiting.shift()?.();
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.calls()).toBe(2);
    fake.waiting.shift()?.();
    await first;
    expect(fake.calls()).toBe(2);
    expect(trees.at(-1)?.map((n) => n.name)).toEqual(["f2"]);
  });

  it("empties the tree on a new directory and drops the old directory's late answer", async () => {
    const fake = deferredLister();
    const seen: Array<[string | null, string[]]> = [];
    const loader = createFileTreeLoader({
      listLevel: fake.listLevel,
      onTree: (d, nodes) => seen.push([d, nodes.map((n) => n.path)]),
    });
    const done = loader.refresh("/a");
    void loader.refresh("/b");
    expect(seen.at(-1)).toEqual(["/b", []]);
    fake.waiting.shift()?.();
    await new Promise((r) => setTimeout(r, 0));
    fake.waiting.shift()?.();
    await done;
    expect(seen.some(([d, paths]) => d === "/b" && paths.some((p) => p.startsWith("/a/")))).toBe(false);
    expect(seen.at(-1)).toEqual(["/b", ["/b/f2"]]);
  });
});
