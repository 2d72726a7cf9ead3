// The preview header's zoom menu: fixed percentages and the fit to the panel's width.
import { ChevronDown } from "lucide-solid";
import { createSignal, For, type JSX, onCleanup, Show } from "solid-js";
import type { PreviewScale } from "./scale";

const STEPS = [25, 50, 75, 100, 150] as const;

export function ZoomMenu(props: {
  scale: PreviewScale;
  fitPercent: number;
  onChange: (scale: PreviewScale, shownBefore: number) => void;
}): JSX.Element {
  const [open, setOpen] = createSignal(false);
  let root: HTMLDivElement | undefined;
  const shown = () => (props.scale === "fit" ? props.fitPercent : props.scale);
  const outside = (event: MouseEvent) => {
    if (open() && root && !root.contains(event.target as Node)) setOpen(false);
  };
  document.addEventListener("click", outside);
  onCleanup(() => document.removeEventListener("click", outside));
  const choose = (scale: PreviewScale) => {
    setOpen(false);
    props.onChange(scale, shown());
  };
  const item = "block w-full px-[12px] py-[4px] text-left text-[12px] hover:bg-gray-slate-3";
  return (
    <div ref={root} class="relative">
      <button
        type="button"
        aria-label="缩放"
        aria-haspopup="menu"
        aria-expanded={open()}
        onClick={() => setOpen(!open())}
        class="flex items-center gap-[2px] rounded-[6px] px-[6px] py-[2px] text-[12px] hover:bg-gray-slate-3"
      >
        {shown()}%
        <ChevronDown size={12} aria-hidden="true" />
      </button>
      <Show when={open()}>
        <div role="menu" class="absolute left-0 top-full z-40 min-w-[96px] rounded-[6px] bg-white py-[4px] shadow">
          <For each={STEPS}>
            {(step) => (
              <button type="button" role="menuitem" class={item} onClick={() => choose(step)}>
                {step}%
              </button>
            )}
          </For>
          <div role="separator" class="my-[4px] h-px bg-gray-slate-4" />
          <button type="button" role="menuitem" class={item} onClick={() => choose("fit")}>
            适应宽度
          </button>
        </div>
      </Show>
    </div>
  );
}
