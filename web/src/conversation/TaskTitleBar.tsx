// The bar above an opened task: its title, the notice of requests that wait elsewhere, the
// workspace button with its list of the task's files, and the button that opens the right sidebar.
import PanelRight from "lucide-solid/icons/panel-right";
import { type JSX, Show } from "solid-js";
import type { useSessionFileTree } from "../artifacts/session-file-tree";
import type { useRightSidebar } from "../artifacts/sidebar-controller";
import { WorkspaceFileList } from "../artifacts/WorkspaceFileList";
import { Popover } from "../kit/Menu";
import { SessionTitleBar } from "./SessionTitleBar";

export function TaskTitleBar(props: {
  title: string;
  sessionId: string;
  notice: JSX.Element;
  sidebar: ReturnType<typeof useRightSidebar>;
  fileTree: ReturnType<typeof useSessionFileTree>;
}): JSX.Element {
  const sidebar = props.sidebar;
  const workspaceOpen = sidebar.popoverOpen;
  const setWorkspaceOpen = sidebar.setPopoverOpen;
  const workspaceLabel = () => (workspaceOpen() ? "收起工作区" : "展开工作区");
  let workspaceButton: HTMLButtonElement | undefined;
  return (
    <>
      <div class="flex items-center justify-between pr-[12px]">
        <SessionTitleBar title={props.title} />
        <div class="flex items-center gap-[6px]">
          {props.notice}
          <button
            ref={workspaceButton}
            type="button"
            title={workspaceLabel()}
            aria-label={`${workspaceLabel()}面板`}
            aria-pressed={workspaceOpen()}
            onClick={() => setWorkspaceOpen((open) => !open)}
            class="rounded-[6px] px-[8px] py-[4px] text-[13px] text-gray-slate-11 hover:bg-gray-slate-3"
          >
            工作区
          </button>
          <Show when={sidebar.collapsed()}>
            <button
              type="button"
              title="展开右侧边栏"
              aria-label="展开右侧边栏"
              onClick={() => sidebar.expandByButton()}
              class="rounded-[6px] p-[4px] text-gray-slate-11 hover:bg-gray-slate-3"
            >
              <PanelRight size={16} aria-hidden="true" />
            </button>
          </Show>
        </div>
      </div>
      <Popover label="工作区文件" open={workspaceOpen()} onOpenChange={setWorkspaceOpen} anchor={() => workspaceButton}>
        <WorkspaceFileList
          tree={props.fileTree.tree()}
          sessionId={props.sessionId}
          onToggleFolder={props.fileTree.setExpanded}
          onPreview={(path) => sidebar.preview(path)}
        />
      </Popover>
    </>
  );
}
