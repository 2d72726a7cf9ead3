// The session directory as a tree of folders and files: listing it level by level within fixed
// bounds, and merging a new listing into the shown tree so that unchanged nodes stay identical.
import type { DirectoryEntry } from "../shell/command-types";

export interface WorkspaceFileNode {
  id: number;
  name: string;
  type: "folder" | "file";
  /** Absolute: the session directory, "/" and the entry's relative path. */
  path: string;
  children?: WorkspaceFileNode[];
  expanded?: boolean;
  lang?: string;
}

/** Bounds of one listing: a folder that links to itself or a huge tree still loads in bounded time. */
export const FILE_TREE_LIMITS = { maxDepth: 16, maxNodes: 5000 };

/** Lists one level (relative path, empty for the top); throws with the native error text. */
export type ListLevel = (relativePath: string) => Promise<DirectoryEntry[]>;

export interface ListedTree {
  nodes: WorkspaceFileNode[];
  /** The top level's error, when it could not be listed. */
  topError: unknown;
  /** Whether a bound cut the listing short. */
  truncated: boolean;
}

export function fileLang(name: string): string {
  const dot = name.lastIndexOf(".");
  return (dot >= 0 ? name.slice(dot + 1) : name).toLowerCase();
}

function joinPath(directory: string, relative: string): string {
  const base = directory.endsWith("/") ? directory.slice(0, -1) : directory;
  return `${base}/${relative.replace(/^\/+/, "")}`;
}

/**
 * Lists the directory depth first, each folder's children before the next entry. Ignored entries
 * are skipped; a relative path is visited once; folders below `maxDepth` are shown without
 * children and listing stops once `maxNodes` nodes exist. A failed lower level is empty.
 */
export async function listFileTree(
  directory: string,
  listLevel: ListLevel,
  limits = FILE_TREE_LIMITS,
): Promise<ListedTree> {
  let nextId = 0;
  let truncated = false;
  let topError: unknown = null;
  const visited = new Set<string>();
  const level = async (relative: string, depth: number): Promise<WorkspaceFileNode[]> => {
    let entries: DirectoryEntry[];
    try {
      const answer = await listLevel(relative);
      entries = Array.isArray(answer) ? answer : [];
    } catch (error) {
      if (depth === 0) topError = error;
      return [];
    }
    const nodes: WorkspaceFileNode[] = [];
    for (const entry of entries) {
      if (!entry || typeof entry.name !== "string" || typeof entry.path !== "string" || entry.ignored) continue;
      const key = entry.path.replace(/\/+$/, "");
      if (visited.has(key)) continue;
      if (nextId >= limits.maxNodes) {
        truncated = true;
        break;
      }
      visited.add(key);
      const path = joinPath(directory, entry.path);
      if (entry.type === "directory") {
        const node: WorkspaceFileNode = { id: nextId++, name: entry.name, type: "folder", path, expanded: false };
        if (depth + 1 < limits.maxDepth) node.children = await level(entry.path, depth + 1);
        else {
          node.children = [];
          truncated = true;
        }
        nodes.push(node);
      } else {
        nodes.push({ id: nextId++, name: entry.name, type: "file", path, lang: fileLang(entry.name) });
      }
    }
    return nodes;
  };
  const nodes = await level("", 0);
  return { nodes, topError, truncated };
}

/**
 * Merges a new listing into the current tree by path. Kept nodes are the old objects; a node taken
 * from the listing keeps the old id (and a folder its expanded state). When nothing changed the
 * current array itself is answered.
 */
export function mergeFileTree(current: WorkspaceFileNode[], listed: WorkspaceFileNode[]): WorkspaceFileNode[] {
  const byPath = new Map(current.map((node) => [node.path, node]));
  let changed = current.length !== listed.length;
  const merged = listed.map((node, index) => {
    const old = byPath.get(node.path);
    let result: WorkspaceFileNode;
    if (!old || old.type !== node.type) result = node;
    else if (node.type === "file") {
      result = old.name === node.name && old.lang === node.lang ? old : { ...node, id: old.id };
    } else {
      const children = mergeFileTree(old.children ?? [], node.children ?? []);
      result =
        old.name === node.name && children === old.children
          ? old
          : { ...node, id: old.id, expanded: old.expanded ?? false, children };
    }
    if (result !== current[index]) changed = true;
    return result;
  });
  return changed ? merged : current;
}

export interface FileTreeLoaderOptions {
  listLevel: (directory: string, relativePath: string) => Promise<DirectoryEntry[]>;
  /** Called with each applied tree (the same array when nothing changed). */
  onTree: (directory: string | null, nodes: WorkspaceFileNode[]) => void;
  /** Called when the top level of a directory is refused. */
  onTopError?: (directory: string, error: unknown) => void;
  /** Called when the top level of a directory was listed. */
  onTopListed?: (directory: string) => void;
  limits?: typeof FILE_TREE_LIMITS;
}

/**
 * Runs listings one at a time: a request while one runs is remembered and started once it ends
 * (several requests meanwhile give one more listing). A result is applied only while its
 * directory is still the requested one.
 */
export function createFileTreeLoader(options: FileTreeLoaderOptions) {
  let directory: string | null = null;
  let tree: WorkspaceFileNode[] = [];
  let running: Promise<void> | null = null;
  let again = false;
  let disposed = false;

  const runOnce = async () => {
    const target = directory;
    if (target === null) return;
    const listed = await listFileTree(target, (relative) => options.listLevel(target, relative), options.limits);
    if (disposed || directory !== target) return;
    if (listed.topError !== null) options.onTopError?.(target, listed.topError);
    else options.onTopListed?.(target);
    tree = mergeFileTree(tree, listed.nodes);
    options.onTree(target, tree);
  };

  const run = async () => {
    do {
      again = false;
      await runOnce();
    } while (again && !disposed);
    running = null;
  };

  return {
    /** Lists `next` (or the current directory again); a new directory empties the tree first. */
    refresh(next: string | null): Promise<void> {
      if (disposed) return Promise.resolve();
      if (next !== directory) {
        directory = next;
        tree = [];
        options.onTree(next, tree);
      }
      if (next === null) return running ?? Promise.resolve();
      if (running) {
        again = true;
        return running;
      }
      running = run();
      return running;
    },
    /** Marks a folder expanded or collapsed; answers the new tree. */
    setExpanded(path: string, expanded: boolean): WorkspaceFileNode[] {
      const walk = (nodes: WorkspaceFileNode[]): WorkspaceFileNode[] => {
        let changed = false;
        const next = nodes.map((node) => {
          if (node.type !== "folder") return node;
          if (node.path === path) {
            if (node.expanded === expanded) return node;
            changed = true;
            return { ...node, expanded };
          }
          const kids = node.children ?? [];
          const children = walk(kids);
          if (children === kids) return node;
          changed = true;
          return { ...node, children };
        });
        return changed ? next : nodes;
      };
      tree = walk(tree);
      options.onTree(directory, tree);
      return tree;
    },
    dispose() {
      disposed = true;
    },
  };
}
