// Menus and popovers of the page. Each is rendered in a portal at the end of the document and
// placed against its trigger with collision handling: it flips to the other side and slides
// along the edge so that it stays inside the window, and no scrolling list cuts it. Menus take
// the keyboard (arrow keys, Home and End, type-ahead, Escape) and hand the focus back to their
// trigger when they close, unless the user pressed somewhere else to close them. A menu opens
// with the focus on its first item, or on the choice in force in a menu of choices.
import { DropdownMenu } from "@kobalte/core/dropdown-menu";
import { Popover as KobaltePopover } from "@kobalte/core/popover";
import Check from "lucide-solid/icons/check";
import ChevronRight from "lucide-solid/icons/chevron-right";
import {
  createContext,
  createEffect,
  createSignal,
  createUniqueId,
  type JSX,
  onCleanup,
  Show,
  useContext,
} from "solid-js";
import { Portal } from "solid-js/web";

/** What closed the menu, or opened it ("trigger"). */
export type MenuChange = "trigger" | "choice" | "outside" | "escape";

export type MenuPlacement = "bottom-start" | "bottom-end" | "top-start" | "top-end" | "right-start" | "left-start";

/** Menus keep this far from the window's edges, in pixels. */
const EDGE_PX = 8;

const SURFACE_CLASS =
  "z-50 flex flex-col overflow-y-auto rounded-[8px] border border-gray-slate-5 bg-white p-[4px] shadow-lg outline-none";
const ITEM_CLASS =
  "flex w-full cursor-pointer items-center gap-[6px] rounded-[6px] px-[8px] py-[6px] text-left text-[13px] outline-none data-[highlighted]:bg-gray-slate-3 data-[disabled]:cursor-default data-[disabled]:opacity-40";
// At most the room left between the anchor and the window's edge.
const AVAILABLE_HEIGHT = "var(--kb-popper-content-available-height)";
const FIT_STYLE = { "max-height": AVAILABLE_HEIGHT };

const MenuClose = createContext<(change: MenuChange) => void>(() => {});

/** A rectangle in the window's coordinates, in CSS pixels. */
export interface AnchorRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface MenuProps {
  /** Names the trigger and the menu. */
  label: string;
  /** The id of the element that names what the menu acts on, when triggers alike stand side by
   * side (a task's row, a file's card): a screen reader reads the trigger as the label followed
   * by that name. */
  of?: string;
  title?: string;
  trigger: JSX.Element;
  triggerClass?: string;
  triggerRef?: (element: HTMLButtonElement) => void;
  disabled?: boolean;
  /** Where the menu opens against its anchor; below it, start-aligned, by default. */
  placement?: MenuPlacement;
  /** The gap to the anchor in pixels (default 4). */
  gutter?: number;
  /** Places the menu against this element (its width too, with `width` "anchor") instead of the trigger. */
  anchor?: () => HTMLElement | undefined;
  /** Places the menu against this rectangle of the window instead (read each time the menu is placed). */
  anchorRect?: () => AnchorRect | undefined;
  /** The menu's width in pixels (default 160), or the anchor's width. */
  width?: number | "anchor";
  /** Further classes of the menu. */
  class?: string;
  /** The menu's greatest height in pixels, when less than the room left (it then scrolls). */
  maxHeight?: number;
  onOpen?: () => void;
  onOpenChange?: (open: boolean, change: MenuChange) => void;
  /** Runs once the menu has closed and the focus has been placed: back on the trigger, or left
   * where the user pressed to close it. */
  onClosed?: (change: MenuChange) => void;
  children: (close: () => void) => JSX.Element;
}

export function Menu(props: MenuProps): JSX.Element {
  const [open, setOpen] = createSignal(false);
  // Whatever closes the menu notes why before the library reports the close.
  let cause: MenuChange | null = null;
  let lastClose: MenuChange = "trigger";
  const change = (next: boolean, why: MenuChange) => {
    if (open() === next) return;
    if (!next) lastClose = why;
    setOpen(next);
    if (next) props.onOpen?.();
    props.onOpenChange?.(next, why);
  };
  let trigger: HTMLButtonElement | undefined;
  let content: HTMLDivElement | undefined;
  const triggerId = createUniqueId();
  // Set while a key opens the menu: it then opens with the focus on its first item.
  let openedByKey = false;
  // The keys that open a menu from its trigger (Enter, Space, the down arrow) are handled here,
  // before the library's own handler: that one first scrolls the trigger into view through each
  // scrolling ancestor and, in a page whose root does not scroll, never leaves a trigger that
  // sits in a scrolling list (the task list), which froze the window.
  const openFromKey = (event: KeyboardEvent) => {
    if (!["Enter", " ", "ArrowDown"].includes(event.key) || props.disabled) return;
    event.preventDefault();
    event.stopPropagation();
    if (event.repeat) return;
    if (open()) {
      firstItem(content ?? null)?.focus();
      return;
    }
    openedByKey = true;
    change(true, "trigger");
  };
  const close = (why: MenuChange) => {
    // A choice may open a dialog at once: the trigger holds the focus by then, so that the
    // dialog knows where to give it back.
    if (why === "choice" && open()) trigger?.focus({ preventScroll: true });
    change(false, why);
  };
  const width = () => (props.width === "anchor" ? "var(--kb-popper-anchor-width)" : `${props.width ?? 160}px`);
  return (
    <DropdownMenu
      open={open()}
      onOpenChange={(next) => {
        change(next, next ? "trigger" : (cause ?? "trigger"));
        cause = null;
      }}
      modal={false}
      placement={props.placement ?? "bottom-start"}
      gutter={props.gutter ?? 4}
      overflowPadding={EDGE_PX}
      getAnchorRect={
        props.anchorRect
          ? () => props.anchorRect?.()
          : props.anchor
            ? () => props.anchor?.()?.getBoundingClientRect()
            : undefined
      }
    >
      <DropdownMenu.Trigger
        ref={(element: HTMLButtonElement) => {
          trigger = element;
          element.addEventListener("keydown", openFromKey);
          props.triggerRef?.(element);
        }}
        id={triggerId}
        aria-label={props.label}
        aria-labelledby={props.of ? `${triggerId} ${props.of}` : undefined}
        title={props.title ?? props.label}
        disabled={props.disabled}
        class={props.triggerClass ?? "rounded-[6px] p-[4px] text-gray-slate-11 hover:bg-gray-slate-3"}
        onClick={(event: MouseEvent) => event.stopPropagation()}
      >
        {props.trigger}
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          ref={content}
          aria-label={props.label}
          class={`${SURFACE_CLASS} ${props.class ?? ""}`}
          style={{
            "max-height":
              props.maxHeight === undefined ? AVAILABLE_HEIGHT : `min(${props.maxHeight}px, ${AVAILABLE_HEIGHT})`,
            width: width(),
          }}
          onOpenAutoFocus={(event: Event) => {
            // A menu of choices opens on the one in force, a menu opened by a key on its first
            // item; either once the library has placed the focus (a moment after the menu
            // opened) on the menu itself.
            const content = event.currentTarget as HTMLElement;
            const target =
              content.querySelector<HTMLElement>("[aria-checked=true]") ?? (openedByKey ? firstItem(content) : null);
            openedByKey = false;
            if (!target) return;
            event.preventDefault();
            setTimeout(() => target.isConnected && target.focus({ preventScroll: true }), 0);
          }}
          onEscapeKeyDown={() => {
            cause = "escape";
          }}
          onPointerDownOutside={() => {
            cause = "outside";
          }}
          onCloseAutoFocus={() => {
            // The library now puts the focus on the trigger. When a choice has meanwhile given it
            // to something else (the field of a dialog it opened), it goes back there.
            const elsewhere = document.activeElement;
            const why = lastClose;
            queueMicrotask(() => {
              if (elsewhere instanceof HTMLElement && elsewhere !== document.body && elsewhere !== trigger) {
                if (elsewhere.isConnected) elsewhere.focus({ preventScroll: true });
              }
              props.onClosed?.(why);
            });
          }}
          onClick={(event: MouseEvent) => event.stopPropagation()}
        >
          <MenuClose.Provider value={close}>{props.children(() => close("choice"))}</MenuClose.Provider>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu>
  );
}

/** The first item of a menu that can be chosen. */
function firstItem(menu: HTMLElement | null): HTMLElement | null {
  return menu?.querySelector<HTMLElement>("[role^=menuitem]:not([aria-disabled=true])") ?? null;
}

export interface MenuItemProps {
  children: JSX.Element;
  onSelect: () => void;
  /** Disables the item; the reason is its tooltip and part of its accessible name. */
  disabledReason?: string | null;
  /** The id of a text in the menu that the item is read with. */
  describedBy?: string;
  /** An item that turns something on or off (a check box among the items): on or off. */
  pressed?: boolean;
  /** Marks one choice of several: checked or not. */
  checked?: boolean;
  /** Leaves the menu open after the choice (the handler closes it when it is done). */
  keepOpen?: boolean;
  /** The item's name for type-ahead when its content is not plain text. */
  textValue?: string;
  title?: string;
  class?: string;
  ref?: (element: HTMLDivElement) => void;
}

/** The key that chose an item belongs to that choice alone: what the key still does until it is
 * released (its key press, its repeats, its release) reaches nothing the choice opened, such as
 * the form of a dialog that would take a held Enter as its submission. */
function keepKeyUntilReleased(key: string) {
  const swallow = (event: KeyboardEvent) => {
    if (event.key !== key) return;
    if (event.type === "keydown" && !event.repeat) return stop();
    event.preventDefault();
    event.stopPropagation();
    if (event.type === "keyup") stop();
  };
  const types = ["keydown", "keypress", "keyup"] as const;
  const stop = () => {
    for (const type of types) window.removeEventListener(type, swallow, true);
    window.removeEventListener("blur", stop);
  };
  for (const type of types) window.addEventListener(type, swallow, true);
  window.addEventListener("blur", stop);
}

/** A menu item: chosen with a press, Enter or Space; choosing closes its menu. A disabled item
 * shows its reason in a tooltip at its right side as soon as it is pointed at or focused. A
 * choice of several carries a check mark while it is the one in force. */
export function MenuItem(props: MenuItemProps): JSX.Element {
  const close = useContext(MenuClose);
  const text = () => (typeof props.children === "string" ? props.children : undefined);
  const label = () => (props.disabledReason && text() ? `${text()}，${props.disabledReason}` : undefined);
  const hintId = createUniqueId();
  const [hintAt, setHintAt] = createSignal<DOMRect | null>(null);
  const showHint = (event: Event) => {
    if (props.disabledReason) setHintAt((event.currentTarget as HTMLElement).getBoundingClientRect());
  };
  const hideHint = () => setHintAt(null);
  return (
    <DropdownMenu.Item
      ref={props.ref}
      role={
        props.checked !== undefined ? "menuitemradio" : props.pressed !== undefined ? "menuitemcheckbox" : "menuitem"
      }
      aria-checked={props.checked ?? props.pressed}
      aria-label={label()}
      aria-describedby={hintAt() ? hintId : props.describedBy}
      title={props.disabledReason ? undefined : props.title}
      textValue={props.textValue ?? text()}
      disabled={Boolean(props.disabledReason)}
      closeOnSelect={!props.keepOpen}
      class={`${ITEM_CLASS} ${props.class ?? ""}`}
      onPointerEnter={showHint}
      onPointerLeave={hideHint}
      onFocus={showHint}
      onBlur={hideHint}
      onKeyDown={(event: KeyboardEvent) => {
        if ((event.key === "Enter" || event.key === " ") && !event.repeat && !props.disabledReason)
          keepKeyUntilReleased(event.key);
      }}
      onSelect={() => {
        if (!props.keepOpen) close("choice");
        props.onSelect();
      }}
    >
      {props.children}
      <Show when={props.checked !== undefined}>
        <span class="ml-auto flex w-[14px] shrink-0 justify-center" data-check-mark={props.checked ? "" : undefined}>
          <Show when={props.checked}>
            <Check size={14} aria-hidden="true" />
          </Show>
        </span>
      </Show>
      <Show when={props.disabledReason ? hintAt() : null}>
        {(at) => (
          <Portal>
            <div
              id={hintId}
              role="tooltip"
              class="pointer-events-none fixed z-[80] max-w-[240px] -translate-y-1/2 rounded-[6px] bg-gray-slate-12 px-[8px] py-[4px] text-[12px] text-gray-slate-1"
              style={{ left: `${at().right + 8}px`, top: `${at().top + at().height / 2}px` }}
            >
              {props.disabledReason}
            </div>
          </Portal>
        )}
      </Show>
    </DropdownMenu.Item>
  );
}

export function MenuSeparator(): JSX.Element {
  return <DropdownMenu.Separator class="my-[4px] border-gray-slate-4" />;
}

/** A line of a menu that is not chosen: a heading or a value. */
/** Text inside a menu, which the arrows never reach: an item that needs it names it with
 * `describedBy` (the text's `id`), so a screen reader reads it with that item. */
export function MenuText(props: { children: JSX.Element; class?: string; id?: string }): JSX.Element {
  return (
    <div id={props.id} class={`px-[8px] py-[4px] text-[13px] ${props.class ?? ""}`}>
      {props.children}
    </div>
  );
}

export interface SubMenuProps {
  /** The item that opens the submenu, and the submenu's name. */
  label: string;
  /** The gap to the item in pixels. */
  gutter?: number;
  /** Moves the submenu along the item, in pixels (negative: up). */
  shift?: number;
  width?: number;
  onOpen?: () => void;
  children: JSX.Element;
}

/** A submenu: opened by pointing at its item, a press on it, or the right arrow key; Escape in it
 * closes it alone and puts the focus back on its item. A pointer that leaves the item straight
 * into the submenu keeps it open, whichever side the submenu opened on. */
export function SubMenu(props: SubMenuProps): JSX.Element {
  const [open, setOpen] = createSignal(false);
  let item: HTMLDivElement | undefined;
  let content: HTMLDivElement | undefined;
  // The library keeps the submenu open for a pointer leaving its item only when the pointer's
  // last move over the menu went towards the submenu's side. A pointer that is on the submenu in
  // one step (a tap, a pen, a tool that presses an element) brings no move of its own, and the
  // last one may point the other way, as it does when the submenu opened on the left for lack of
  // room: the library then closes the submenu under the press. The leave's own point says where
  // the pointer went; this is set while the library handles a leave into the submenu.
  let leavingIntoSubmenu = false;
  const noteLeave = (event: PointerEvent) => {
    if (!content || !pointInside(content.getBoundingClientRect(), event.clientX, event.clientY)) return;
    leavingIntoSubmenu = true;
    queueMicrotask(() => {
      leavingIntoSubmenu = false;
    });
  };
  // The library closes the whole menu on Escape; the submenu takes that key first.
  const escape = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || !content?.contains(event.target as Node)) return;
    event.preventDefault();
    event.stopPropagation();
    setOpen(false);
    item?.focus();
  };
  createEffect(() => {
    if (!open()) return;
    window.addEventListener("keydown", escape, true);
    onCleanup(() => window.removeEventListener("keydown", escape, true));
  });
  return (
    <DropdownMenu.Sub
      open={open()}
      gutter={props.gutter ?? 4}
      shift={props.shift}
      overflowPadding={EDGE_PX}
      onOpenChange={(next) => {
        if (!next && leavingIntoSubmenu) return;
        setOpen(next);
        if (next) props.onOpen?.();
      }}
    >
      <DropdownMenu.SubTrigger
        ref={item}
        class={`${ITEM_CLASS} justify-between`}
        textValue={props.label}
        onPointerLeave={noteLeave}
      >
        {props.label}
        <ChevronRight size={14} aria-hidden="true" />
      </DropdownMenu.SubTrigger>
      <DropdownMenu.Portal>
        <DropdownMenu.SubContent
          ref={content}
          aria-label={props.label}
          class={SURFACE_CLASS}
          style={{ ...FIT_STYLE, width: `${props.width ?? 200}px` }}
          onClick={(event: MouseEvent) => event.stopPropagation()}
        >
          {props.children}
        </DropdownMenu.SubContent>
      </DropdownMenu.Portal>
    </DropdownMenu.Sub>
  );
}

function pointInside(rect: DOMRect, x: number, y: number): boolean {
  return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

export interface PopoverProps {
  /** Names the popover. */
  label: string;
  open: boolean;
  /** Asked to open or close; closing comes from Escape or a press outside the popover and its
   * trigger. */
  onOpenChange: (open: boolean) => void;
  /** The element the popover hangs from; presses on it are not outside. */
  anchor: () => HTMLElement | undefined;
  placement?: MenuPlacement;
  gutter?: number;
  class?: string;
  children: JSX.Element;
}

/** A non-modal panel hanging from an element of the page (the element toggles it itself). */
export function Popover(props: PopoverProps): JSX.Element {
  return (
    <KobaltePopover
      open={props.open}
      onOpenChange={props.onOpenChange}
      anchorRef={props.anchor}
      modal={false}
      placement={props.placement ?? "bottom-end"}
      gutter={props.gutter ?? 4}
      overflowPadding={EDGE_PX}
    >
      <KobaltePopover.Portal>
        <KobaltePopover.Content
          aria-label={props.label}
          class={`z-30 overflow-auto rounded-[10px] border border-gray-slate-4 bg-white shadow-lg outline-none ${props.class ?? ""}`}
          style={FIT_STYLE}
          onInteractOutside={(event: Event & { target: EventTarget | null }) => {
            // The anchor toggles the popover itself.
            const target = (event as CustomEvent<{ originalEvent: Event }>).detail?.originalEvent?.target;
            if (target instanceof Node && props.anchor()?.contains(target)) event.preventDefault();
          }}
        >
          {props.children}
        </KobaltePopover.Content>
      </KobaltePopover.Portal>
    </KobaltePopover>
  );
}
