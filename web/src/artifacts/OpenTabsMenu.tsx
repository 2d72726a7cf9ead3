// The list of every open preview tab, beside a strip too narrow to show them: each file by its
// name (its path as the tooltip), the shown one checked; choosing one shows it in one step.
import { ChevronDown } from "lucide-solid";
import { For, type JSX } from "solid-js";
import { Menu, MenuItem } from "../kit/Menu";
import { visibleFileName } from "../kit/visible-text";
import type { PreviewTab } from "./preview-tabs";

export const OPEN_TABS_LABEL = "全部标签页";

export function OpenTabsMenu(props: {
  tabs: readonly PreviewTab[];
  activePath: string | null;
  onActivate: (tab: PreviewTab) => void;
}): JSX.Element {
  return (
    <Menu
      label={OPEN_TABS_LABEL}
      placement="bottom-end"
      width={240}
      trigger={<ChevronDown size={14} aria-hidden="true" />}
      triggerClass="shrink-0 rounded-[6px] p-[4px] text-gray-slate-11 hover:bg-gray-slate-3"
    >
      {() => (
        <For each={props.tabs}>
          {(tab) => {
            const name = visibleFileName(tab.path.split("/").pop() || tab.path);
            return (
              <MenuItem
                title={tab.path}
                textValue={name}
                checked={tab.path === props.activePath}
                onSelect={() => props.onActivate(tab)}
              >
                <span class="min-w-0 flex-1 truncate">{name}</span>
              </MenuItem>
            );
          }}
        </For>
      )}
    </Menu>
  );
}
