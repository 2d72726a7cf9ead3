// Every open preview tab in one menu, for a strip whose tabs do not all fit: any of them opens
// in one step, from the pointer or the keyboard, however far beyond the strip's edge it lies.
// The menu opens on the shown tab; each entry carries the file's name and, as its tooltip, its
// path.
import FileText from "lucide-solid/icons/file-text";
import List from "lucide-solid/icons/list";
import { For, type JSX } from "solid-js";
import { Menu, MenuItem } from "../kit/Menu";
import { MiddleTruncatedName } from "../kit/MiddleTruncatedName";
import { visibleFileName } from "../kit/visible-text";
import type { PreviewTab } from "./preview-tabs";

/** Names the menu of every open tab and its opener. */
export const TAB_LIST_LABEL = "全部标签页";

const lastSegment = (path: string) => path.split("/").pop() || path;

export function PreviewTabList(props: {
  tabs: readonly PreviewTab[];
  activePath: string | null;
  onActivate: (tab: PreviewTab) => void;
}): JSX.Element {
  return (
    <Menu
      label={TAB_LIST_LABEL}
      title={TAB_LIST_LABEL}
      triggerClass="shrink-0 rounded-[6px] p-[4px] text-gray-slate-11 hover:bg-gray-slate-3"
      trigger={<List size={16} aria-hidden="true" />}
      placement="bottom-end"
      width={240}
      maxHeight={420}
    >
      {() => (
        <For each={props.tabs}>
          {(tab) => (
            <MenuItem
              checked={tab.path === props.activePath}
              title={tab.path}
              textValue={visibleFileName(lastSegment(tab.path))}
              onSelect={() => props.onActivate(tab)}
            >
              <FileText size={12} aria-hidden="true" class="shrink-0 text-gray-slate-10" />
              <MiddleTruncatedName name={lastSegment(tab.path)} title={tab.path} class="min-w-0 flex-1" />
            </MenuItem>
          )}
        </For>
      )}
    </Menu>
  );
}
