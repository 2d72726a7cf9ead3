// The composer's workspace picker: the folder for the next new task, chosen in the folder
// dialog or from the recent workspaces, each checked before it is taken.
import Folder from "lucide-solid/icons/folder";
import X from "lucide-solid/icons/x";
import { createSignal, For, type JSX, Show } from "solid-js";
import { track } from "../analytics/analytics";
import { toast } from "../kit/toast";
import { dialog } from "../shell/native";
import { confirmWorkspace } from "./folder-status";
import { taskGroupName } from "./paths";
import { useWorkspaceTaskGroup } from "./task-group-store";
import { useWorkspace } from "./workspace-context";
import { Menu, MenuItem, MenuText } from "../kit/Menu";

export function WorkspaceSelector(): JSX.Element {
  const { workspace } = useWorkspace();
  const groups = useWorkspaceTaskGroup();
  const [busy, setBusy] = createSignal(false);
  const names = () => groups.state.nameByGroupId;
  const selected = () => workspace.selectedWorkspacePath();
  const displayName = () => {
    const path = selected();
    return path ? taskGroupName(path, names()) : null;
  };
  const hasRecent = () => workspace.recentWorkspaces().length > 0;

  const pickFolder = async () => {
    if (busy()) return;
    setBusy(true);
    const recent = hasRecent();
    track("workspace_directory_picker_opened", { source: recent ? "popover_select" : "first_select" });
    try {
      let chosen: string | string[] | null;
      try {
        chosen = await dialog.open({ title: "选择工作区", directory: true, multiple: false });
      } catch (error) {
        track("workspace_error_exposed", { error_type: "picker_open_failed" });
        console.error(`Failed to open directory picker: ${String(error)}`);
        toast.error("无法打开文件夹选择器");
        return;
      }
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) {
        track("workspace_selection_cancelled", { source: "directory_picker" });
        return;
      }
      try {
        await confirmWorkspace(path, recent ? "reselect" : "first_select", workspace.selectWorkspace);
      } catch (error) {
        track("workspace_error_exposed", { error_type: "directory_check_failed" });
        console.error(`Failed to check selected workspace: ${String(error)}`);
        toast.error("无法访问所选项目文件夹，请重新选择");
      }
    } finally {
      setBusy(false);
    }
  };

  const triggerLabel = () => (displayName() ? `当前工作区：${displayName()}` : "选择工作区");
  const triggerContent = () => (
    <span class="flex items-center gap-[4px]">
      <Folder size={14} aria-hidden="true" />
      <span class="max-w-[160px] truncate">{displayName() ?? "选择工作区"}</span>
    </span>
  );
  const triggerClass =
    "flex items-center rounded-[8px] border border-gray-slate-5 px-[8px] py-[4px] text-[13px] text-gray-slate-11 hover:bg-gray-slate-3 disabled:opacity-60";

  return (
    <div class="group relative inline-flex items-center" aria-busy={busy()}>
      <Show
        when={hasRecent()}
        fallback={
          <button
            type="button"
            aria-label={triggerLabel()}
            title={selected() ?? "选择工作区"}
            disabled={busy()}
            class={triggerClass}
            onClick={() => {
              track("workspace_entry_clicked", { has_history: false });
              void pickFolder();
            }}
          >
            {triggerContent()}
          </button>
        }
      >
        <Menu
          label={triggerLabel()}
          title={selected() ?? "选择工作区"}
          disabled={busy()}
          triggerClass={triggerClass}
          trigger={triggerContent()}
          onOpen={() => {
            track("workspace_entry_clicked", { has_history: true });
            track("workspace_selector_exposed", { recent_workspace_count: workspace.recentWorkspaces().length });
          }}
        >
          {(close) => (
            <>
              <MenuItem
                onSelect={() => {
                  close();
                  void pickFolder();
                }}
              >
                选择目录
              </MenuItem>
              <MenuText class="pt-[6px] text-[12px] text-gray-slate-9">最近工作区</MenuText>
              <For each={workspace.recentWorkspaces()}>
                {(recent) => (
                  <MenuItem
                    keepOpen
                    title={recent.path}
                    textValue={taskGroupName(recent.path, names())}
                    class="truncate"
                    onSelect={() => {
                      confirmWorkspace(recent.path, "recent_workspace", workspace.selectWorkspace).then(
                        (ok) => ok && close(),
                        (error: unknown) => {
                          console.error("Failed to check recent workspace:", error);
                          toast.error("无法访问该项目文件夹");
                        },
                      );
                    }}
                  >
                    <span class="truncate">{taskGroupName(recent.path, names())}</span>
                  </MenuItem>
                )}
              </For>
            </>
          )}
        </Menu>
      </Show>
      <Show when={selected()}>
        <button
          type="button"
          aria-label="清除工作区"
          title="清除工作区"
          class="ml-[2px] hidden rounded-full p-[2px] text-gray-slate-9 hover:bg-gray-slate-3 group-hover:inline-flex group-focus-within:inline-flex"
          onClick={() => workspace.clearSelectedWorkspace()}
        >
          <X size={12} aria-hidden="true" />
        </button>
      </Show>
    </div>
  );
}
