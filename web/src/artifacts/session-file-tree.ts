// The live file tree of the shown session's directory: listed on every change of session,
// directory or refresh trigger, after file changes (100 ms quiet) and once a second.
import { type Accessor, createEffect, createSignal, onCleanup } from "solid-js";
import type { EngineClient } from "../engine/engine-client";
import { toast } from "../kit/toast";
import type { DirectoryEntry } from "../shell/command-types";
import { files, type WatchEvent } from "../shell/native";
import { createFileTreeLoader, type WorkspaceFileNode } from "./file-tree";

export const TREE_WATCH_DELAY_MS = 100;
export const TREE_TICK_MS = 1000;
const PERMISSION_TEXT = "没有权限访问该项目文件夹，请授权或重新选择目录";

type ListingClient = Pick<EngineClient, "file">;
const isListingClient = (client: unknown): client is ListingClient =>
  typeof (client as ListingClient | null)?.file?.list === "function";

const reportedDirectories = new Set<string>();

export function useSessionFileTree(options: {
  directory: Accessor<string | null>;
  sessionId: Accessor<string | null>;
  refreshTrigger: Accessor<number>;
  client: Accessor<unknown>;
  watch?: typeof files.watch;
}) {
  const [tree, setTree] = createSignal<WorkspaceFileNode[]>([]);
  const loader = createFileTreeLoader({
    async listLevel(directory, path) {
      const client = options.client();
      if (!isListingClient(client)) return [];
      const result = await client.file.list({ directory, path });
      if (result.error !== undefined) throw result.error;
      return Array.isArray(result.data) ? (result.data as DirectoryEntry[]) : [];
    },
    onTree: (_directory, nodes) => setTree(nodes),
    onTopError(directory, error) {
      const message = error instanceof Error ? error.message : String(error);
      if (!/permission denied/i.test(message) || reportedDirectories.has(directory)) return;
      reportedDirectories.add(directory);
      toast.error(PERMISSION_TEXT);
    },
    onTopListed: (directory) => reportedDirectories.delete(directory),
  });
  const [tick, setTick] = createSignal(0);

  createEffect(() => {
    options.sessionId();
    options.refreshTrigger();
    tick();
    const directory = options.directory();
    void loader.refresh(directory);
  });

  // Watching and the steady tick follow the directory.
  createEffect(() => {
    const directory = options.directory();
    if (!directory) return;
    let stopped = false;
    let stop: (() => Promise<void>) | null = null;
    let quiet: ReturnType<typeof setTimeout> | undefined;
    const onChange = (event: WatchEvent) => {
      if (!["create", "modify", "remove", "rename", "any"].includes(event.kind)) return;
      clearTimeout(quiet);
      quiet = setTimeout(() => setTick((n) => n + 1), TREE_WATCH_DELAY_MS);
    };
    (options.watch ?? files.watch)([directory], onChange, { recursive: true }).then(
      (unwatch) => {
        if (stopped) void unwatch().catch(() => {});
        else stop = unwatch;
      },
      (error) => console.error("Failed to watch session directory:", error),
    );
    const timer = setInterval(() => setTick((n) => n + 1), TREE_TICK_MS);
    onCleanup(() => {
      stopped = true;
      clearTimeout(quiet);
      clearInterval(timer);
      void stop?.().catch(() => {});
    });
  });
  onCleanup(() => loader.dispose());

  return { tree, setExpanded: (path: string, expanded: boolean) => loader.setExpanded(path, expanded) };
}
