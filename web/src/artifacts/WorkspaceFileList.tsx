// The "工作区" popover's content: the session directory as a tree; a file click previews it
// (archives are revealed in the file manager instead).
import File from "lucide-solid/icons/file";
import Folder from "lucide-solid/icons/folder";
import FolderOpen from "lucide-solid/icons/folder-open";
import Inbox from "lucide-solid/icons/inbox";
import Triangle from "lucide-solid/icons/triangle";
import { For, type JSX, onMount, Show } from "solid-js";
import { track } from "../analytics/analytics";
import { MiddleTruncatedName } from "../kit/MiddleTruncatedName";
import { visibleFileName } from "../kit/visible-text";
import { opener } from "../shell/native";
import { artifactIdentity } from "./artifact-identity";
import type { WorkspaceFileNode } from "./file-tree";

const ARCHIVES = new Set("7z br bz2 gz lz lz4 lzma rar tar tbz tbz2 tgz txz xz zip zipx zst".split(" "));
export const isArchive = (node: WorkspaceFileNode) => node.type === "file" && ARCHIVES.has(node.lang ?? "");

function countFiles(nodes: readonly WorkspaceFileNode[]): number {
  let count = 0;
  for (const node of nodes) count += node.type === "file" ? 1 : countFiles(node.children ?? []);
  return count;
}

export function WorkspaceFileList(props: {
  tree: WorkspaceFileNode[];
  sessionId: string | null;
  onToggleFolder: (path: string, expanded: boolean) => void;
  onPreview: (path: string) => void;
}): JSX.Element {
  onMount(() => {
    const count = countFiles(props.tree);
    track("artifact_area_exposed", {
      task_id: props.sessionId,
      artifact_count: count,
      empty_status: count === 0 ? "empty" : "has_artifacts",
    });
  });
  const openFile = (node: WorkspaceFileNode) => {
    const compressed = isArchive(node);
    track("artifact_item_clicked", { ...artifactIdentity(node.path), source: "artifact_area", compressed });
    if (compressed) void opener.revealItemInDir(node.path).catch(() => {});
    else props.onPreview(node.path);
  };
  const rows = (nodes: WorkspaceFileNode[], depth: number): JSX.Element => (
    <For each={nodes}>
      {(node) => (
        <li>
          <button
            type="button"
            class="flex w-full items-center gap-[6px] rounded-[6px] py-[4px] pr-[6px] text-left text-[13px] hover:bg-gray-slate-3"
            style={{ "padding-left": `${6 + depth * 14}px` }}
            aria-expanded={node.type === "folder" ? Boolean(node.expanded) : undefined}
            onClick={() => (node.type === "folder" ? props.onToggleFolder(node.path, !node.expanded) : openFile(node))}
          >
            <Show
              when={node.type === "folder"}
              fallback={
                <>
                  <File size={14} aria-hidden="true" />
                  <MiddleTruncatedName name={node.name} class="min-w-0 flex-1" />
                </>
              }
            >
              <Triangle size={8} aria-hidden="true" class={node.expanded ? "rotate-180" : "rotate-90"} />
              {node.expanded ? <FolderOpen size={14} aria-hidden="true" /> : <Folder size={14} aria-hidden="true" />}
              <span class="min-w-0 flex-1 truncate" title={visibleFileName(node.name)}>
                {visibleFileName(node.name)}
              </span>
            </Show>
          </button>
          <Show when={node.type === "folder" && node.expanded && node.children?.length}>
            <ul>{rows(node.children ?? [], depth + 1)}</ul>
          </Show>
        </li>
      )}
    </For>
  );
  return (
    <section aria-label="工作区" class="flex max-h-[60vh] w-[172px] flex-col overflow-auto p-[8px]">
      <h2 class="px-[6px] pb-[6px] text-[13px] font-medium">工作区</h2>
      <Show
        when={props.tree.length > 0}
        fallback={
          <div class="flex flex-col items-center gap-[4px] py-[16px] text-[12px] text-gray-slate-10">
            <Inbox size={20} aria-hidden="true" />
            暂无
          </div>
        }
      >
        <ul>{rows(props.tree, 0)}</ul>
      </Show>
    </section>
  );
}
