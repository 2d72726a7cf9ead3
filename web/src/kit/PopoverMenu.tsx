// A small menu: a trigger button and a list of items beside it. The trigger opens and closes it;
// it also closes after a choice, on a press outside it and, unless told otherwise, on Escape.
import { createSignal, type JSX, onCleanup, onMount, Show } from "solid-js";

/** What closed the menu, or opened it ("trigger"). */
export type MenuChange = "trigger" | "choice" | "outside" | "escape";

export interface PopoverMenuProps {
  /** Names the trigger and the menu. */
  label: string;
  title?: string;
  trigger: JSX.Element;
  triggerClass?: string;
  triggerRef?: (element: HTMLButtonElement) => void;
  disabled?: boolean;
  /** The wrapper's classes (it is the menu's positioning parent). */
  class?: string;
  /** Placement and look of the menu; the default drops it below the trigger's left edge. */
  menuClass?: string;
  /** The menu's width in pixels; with the default menu class 160. */
  width?: number;
  /** Which press outside closes the menu: the press itself (default) or the completed click. */
  outsidePress?: "pointerdown" | "click";
  /** Whether Escape closes the menu (default true). */
  closeOnEscape?: boolean;
  onOpen?: () => void;
  onOpenChange?: (open: boolean, change: MenuChange) => void;
  children: (close: () => void) => JSX.Element;
}

const MENU_CLASS =
  "absolute left-0 top-full z-50 mt-[4px] flex flex-col rounded-[8px] border border-gray-slate-5 bg-white p-[4px] shadow-lg";

export function PopoverMenu(props: PopoverMenuProps): JSX.Element {
  const [open, setOpen] = createSignal(false);
  let root: HTMLDivElement | undefined;
  const change = (next: boolean, cause: MenuChange) => {
    if (open() === next) return;
    setOpen(next);
    if (next) props.onOpen?.();
    props.onOpenChange?.(next, cause);
  };
  onMount(() => {
    const press = props.outsidePress ?? "pointerdown";
    const outside = (event: Event) => {
      if (open() && root && !root.contains(event.target as Node)) change(false, "outside");
    };
    const onEscape = (event: KeyboardEvent) => {
      if (open() && event.key === "Escape" && props.closeOnEscape !== false) change(false, "escape");
    };
    document.addEventListener(press, outside);
    document.addEventListener("keydown", onEscape);
    onCleanup(() => {
      document.removeEventListener(press, outside);
      document.removeEventListener("keydown", onEscape);
    });
  });
  const width = () => props.width ?? (props.menuClass ? undefined : 160);
  return (
    <div ref={root} class={props.class ?? "relative inline-flex"}>
      <button
        ref={props.triggerRef}
        type="button"
        aria-label={props.label}
        title={props.title ?? props.label}
        aria-haspopup="menu"
        aria-expanded={open()}
        disabled={props.disabled}
        onClick={(event) => {
          event.stopPropagation();
          change(!open(), "trigger");
        }}
        class={props.triggerClass ?? "rounded-[6px] p-[4px] text-gray-slate-11 hover:bg-gray-slate-3"}
      >
        {props.trigger}
      </button>
      <Show when={open()}>
        <div
          role="menu"
          aria-label={props.label}
          style={width() === undefined ? undefined : { width: `${width()}px` }}
          class={props.menuClass ?? MENU_CLASS}
        >
          {props.children(() => change(false, "choice"))}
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
