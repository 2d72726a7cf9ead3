// The preview header's zoom menu: fixed percentages and the fit to the panel's width. The zoom
// in force is marked, and the menu opens on it.
import ChevronDown from "lucide-solid/icons/chevron-down";
import { For, type JSX } from "solid-js";
import { Menu, MenuItem, MenuSeparator } from "../../kit/Menu";
import type { PreviewScale } from "./scale";

const STEPS = [25, 50, 75, 100, 150] as const;

export function ZoomMenu(props: {
  scale: PreviewScale;
  fitPercent: number;
  onChange: (scale: PreviewScale, shownBefore: number) => void;
}): JSX.Element {
  const shown = () => (props.scale === "fit" ? props.fitPercent : props.scale);
  const choose = (scale: PreviewScale) => props.onChange(scale, shown());
  return (
    <Menu
      label="缩放"
      title="缩放"
      triggerClass="flex items-center gap-[2px] rounded-[6px] px-[6px] py-[2px] text-[12px] hover:bg-gray-slate-3"
      trigger={
        <>
          {shown()}%
          <ChevronDown size={12} aria-hidden="true" />
        </>
      }
      width={112}
    >
      {() => (
        <>
          <For each={STEPS}>
            {(step) => <MenuItem checked={props.scale === step} onSelect={() => choose(step)}>{`${step}%`}</MenuItem>}
          </For>
          <MenuSeparator />
          <MenuItem checked={props.scale === "fit"} onSelect={() => choose("fit")}>
            适应宽度
          </MenuItem>
        </>
      )}
    </Menu>
  );
}
