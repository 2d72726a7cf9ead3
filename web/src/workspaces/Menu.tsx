// A small menu: a trigger button and a list of items below it; closes on an outside
// press, on Escape and after a choice.
import { createSignal, type JSX, onCleanup, onMount, Show } from "solid-js";

export interface MenuProps {
  label: string;
  title?: string;
  trigger: JSX.Element;
  triggerClass?: string;
  disabled?: boolean;
  width?: number;
  onOpen?: () => void;
  onOpenChange?: (open: boolean) => void;
  children: (close: () => void) => JSX.Element;
}

export function Menu(props: MenuProps): JSX.Element {
  const [open, setOpen] = createSignal(false);
  let root: HTMLDivElement | undefined;
  const change = (next: boolean) => {
    if (open() === next) return;
    setOpen(next);
    if (next) props.onOpen?.();
    props.onOpenChange?.(next);
  };
  onMount(() => {
    const outside = (event: Event) => {
      if (open() && root && !root.contains(event.target as Node)) change(false);
    };
    const escape = (event: KeyboardEvent) => {
      if (open() && event.key === "Escape") change(false);
    };
    document.addEventListener("pointerdown", outside);
    document.addEventListener("keydown", escape);
    onCleanup(() => {
      document.removeEventListener("pointerdown", outside);
      document.removeEventListener("keydown", escape);
    });
  });
  return (
    <div ref={root} class="relative inline-flex">
      <button
        type="button"
        aria-label={props.label}
        title={props.title ?? props.label}
        aria-haspopup="menu"
        aria-expanded={open()}
        disabled={props.disabled}
        onClick={(event) => {
          event.stopPropagation();
          change(!open());
        }}
        class={props.triggerClass ?? "rounded-[6px] p-[4px] text-gray-slate-11 hover:bg-gray-slate-3"}
      >
        {props.trigger}
      </button>
      <Show when={open()}>
        <div
          role="menu"
          aria-label={props.label}
          style={{ width: `${props.width ?? 160}px` }}
          class="absolute left-0 top-full z-50 mt-[4px] flex flex-col rounded-[8px] border border-gray-slate-5 bg-white p-[4px] shadow-lg"
        >
          {props.children(() => change(false))}
        </div>
      </Show>
    </div>
  );
}

export function MenuItem(props: {
  children: JSX.Element;
  onSelect: () => void;
  disabledReason?: string | null;
  pressed?: boolean;
  checked?: boolean;
}): JSX.Element {
  const label = () => {
    const text = typeof props.children === "string" ? props.children : "";
    return props.disabledReason && text ? `${text}，${props.disabledReason}` : undefined;
  };
  return (
    <button
      type="button"
      role={props.checked === undefined ? "menuitem" : "menuitemradio"}
      aria-checked={props.checked}
      aria-pressed={props.pressed}
      aria-disabled={props.disabledReason ? true : undefined}
      aria-label={label()}
      title={props.disabledReason ?? undefined}
      onClick={(event) => {
        event.stopPropagation();
        if (!props.disabledReason) props.onSelect();
      }}
      class={`rounded-[6px] px-[8px] py-[6px] text-left text-[13px] hover:bg-gray-slate-3 ${props.disabledReason ? "opacity-40" : ""}`}
    >
      {props.children}
    </button>
  );
}
