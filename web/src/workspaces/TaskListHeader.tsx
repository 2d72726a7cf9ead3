// The task list's header: its sort menu and the button that folds or unfolds every group.
import ChevronDown from "lucide-solid/icons/chevron-down";
import ChevronsDownUp from "lucide-solid/icons/chevrons-down-up";
import { createSignal, For, type JSX } from "solid-js";
import { track } from "../analytics/analytics";
import { Menu, MenuItem } from "../kit/Menu";
import { useWorkspaceTaskGroup } from "./task-group-store";

export function TaskListHeader(props: { groupIds: string[]; anyExpanded: boolean }): JSX.Element {
  const groups = useWorkspaceTaskGroup();
  const [hover, setHover] = createSignal(false);
  const [sortFocused, setSortFocused] = createSignal(false);
  const [sortOpen, setSortOpen] = createSignal(false);
  // The sort button shows while the header is hovered, the button is focused or its menu is open.
  const showSort = () => hover() || sortFocused() || sortOpen();
  return (
    <div
      class="group/header flex items-center justify-between px-[16px] py-[4px] text-[12px] text-gray-slate-9"
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => setHover(false)}
    >
      <span>任务列表</span>
      <div class="flex items-center gap-[2px]">
        <div
          class="transition-opacity"
          style={{ opacity: showSort() ? 1 : 0 }}
          onFocusIn={() => setSortFocused(true)}
          onFocusOut={() => setSortFocused(false)}
        >
          <Menu
            label="任务分组排序"
            trigger={<ChevronDown size={14} aria-hidden="true" />}
            onOpenChange={(open) => setSortOpen(open)}
          >
            {(close) => (
              <For
                each={
                  [
                    ["updated", "按更新时间"],
                    ["created", "按创建时间"],
                  ] as const
                }
              >
                {([mode, text]) => (
                  <MenuItem
                    checked={groups.state.sortMode === mode}
                    onSelect={() => {
                      track("workspace_sort_changed", { previous_sort: groups.state.sortMode, sort_type: mode });
                      groups.setSortMode(mode);
                      close();
                    }}
                  >
                    {text}
                  </MenuItem>
                )}
              </For>
            )}
          </Menu>
        </div>
        <button
          type="button"
          aria-label={props.anyExpanded ? "收起全部工作区" : "展开全部工作区"}
          title={props.anyExpanded ? "收起全部" : "展开全部"}
          disabled={props.groupIds.length === 0}
          class="rounded-[6px] p-[4px] hover:bg-gray-slate-3 disabled:opacity-40"
          onClick={() => {
            const collapse = props.anyExpanded;
            track("workspace_groups_toggled", {
              action: collapse ? "collapse_all" : "expand_all",
              group_count: props.groupIds.length,
            });
            groups.setAllGroupsCollapsed(props.groupIds, collapse);
          }}
        >
          <ChevronsDownUp size={14} aria-hidden="true" />
        </button>
      </div>
    </div>
  );
}
