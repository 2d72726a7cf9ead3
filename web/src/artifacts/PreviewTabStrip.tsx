// The strip of preview tabs in the right sidebar's header: one tab per file, reordered by
// dragging, scrolled sideways by the wheel once it overflows, with the active tab kept in view.
// Overflowing tabs give up width down to their least (names cut with an ellipsis); the strip
// then scrolls, rests at a tab's start so that no tab at its edge shows only its close button,
// and shows a thin scroll bar and a fade at each side where more tabs lie. The keyboard reaches
// the active tab; the arrow keys, Home and End move to another tab and show it. Tabs enter the
// strip a few to a frame, after the conversation's output cards that wait: the automatic preview
// of hundreds of files would otherwise build every tab (its icons, its observers, its name's
// measure) in one frame.
import FileText from "lucide-solid/icons/file-text";
import X from "lucide-solid/icons/x";
import { previewPanelId, previewTabId } from "./preview-ids";
import { createEffect, createSignal, For, type JSX, on, onCleanup, onMount, Show } from "solid-js";
import { createItemTurn } from "../kit/frame-pacing";
import { MiddleTruncatedName } from "../kit/MiddleTruncatedName";
import { visibleFileName } from "../kit/visible-text";
import type { PreviewTab } from "./preview-tabs";
import {
  dropIndex,
  dropSlot,
  indicatorLeft,
  passedThreshold,
  endRoom,
  restingScroll,
  type Span,
  sidewaysDelta,
  withinStrip,
} from "./tab-strip";

const fileName = (path: string) => visibleFileName(path.split("/").pop() || path);

/** A tab before its turn: its place, of a tab's least width, with the file's name. */
function WaitingTab(props: { path: string }): JSX.Element {
  return (
    <div
      data-tab-path={props.path}
      aria-hidden="true"
      class="flex h-[28px] w-[91px] shrink-0 items-center overflow-hidden pl-[20px] text-[12px] whitespace-nowrap"
    >
      {fileName(props.path)}
    </div>
  );
}

interface Drag {
  path: string;
  from: number;
  pointerId: number;
  startX: number;
  startY: number;
  element: HTMLElement;
  /** Where the pointer holds the tab, so the ghost keeps that place under it. */
  grabX: number;
  grabY: number;
  dragging: boolean;
  target: number | null;
}

export function PreviewTabStrip(props: {
  tabs: readonly PreviewTab[];
  activePath: string | null;
  onActivate: (tab: PreviewTab) => void;
  onClose: (path: string) => void;
  onMove: (path: string, index: number) => void;
  /** Told whether the tabs overflow the strip, whenever that changes. */
  onOverflow?: (overflowing: boolean) => void;
}): JSX.Element {
  let strip!: HTMLDivElement;
  let room!: HTMLSpanElement;
  const [more, setMore] = createSignal({ before: false, after: false });
  const [dragged, setDragged] = createSignal<string | null>(null);
  const [indicator, setIndicator] = createSignal<number | null>(null);
  const [ghost, setGhost] = createSignal<{ name: string; x: number; y: number } | null>(null);
  let drag: Drag | null = null;
  let swallowClick = false;

  const tabElements = () => Array.from(strip.querySelectorAll<HTMLElement>("[data-tab-path]"));
  /** Each tab's horizontal extent in the strip's scrolled content. */
  const contentSpans = (): Span[] => {
    const origin = strip.getBoundingClientRect().left - strip.scrollLeft;
    return tabElements().map((element) => {
      const rect = element.getBoundingClientRect();
      return { left: rect.left - origin, right: rect.right - origin };
    });
  };

  const measure = () =>
    setMore({
      before: strip.scrollLeft > 1,
      after: strip.scrollWidth - strip.clientWidth - strip.scrollLeft > 1,
    });
  /** Leaves room after the last tab, then rests the strip at the nearest tab start that shows
   *  the tab at `index` whole. */
  const reveal = (index: number) => {
    const spans = contentSpans();
    // Set at once, not through a signal: the scroll below may need that room.
    room.style.width = `${endRoom(spans, strip.clientWidth)}px`;
    const left = index < 0 ? strip.scrollLeft : restingScroll(index, spans, strip.scrollLeft, strip.clientWidth);
    if (left !== strip.scrollLeft) strip.scrollLeft = left;
    measure();
  };
  const revealActive = () => reveal(props.tabs.findIndex((tab) => tab.path === props.activePath));
  // Once for all the tabs drawn in one frame, after them.
  let revealQueued = false;
  const revealSoon = () => {
    if (revealQueued) return;
    revealQueued = true;
    queueMicrotask(() => {
      revealQueued = false;
      if (strip.isConnected) revealActive();
    });
  };
  onMount(() => {
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(revealActive);
    observer.observe(strip);
    onCleanup(() => observer.disconnect());
  });
  createEffect(
    on(
      () => more().before || more().after,
      (overflowing) => props.onOverflow?.(overflowing),
    ),
  );
  // The active tab comes into view whenever it changes or the tabs around it do.
  createEffect(on([() => props.activePath, () => props.tabs.length], revealActive));

  const wheel = (event: WheelEvent) => {
    if (strip.scrollWidth <= strip.clientWidth) return;
    event.preventDefault();
    strip.scrollLeft += sidewaysDelta(event.deltaX, event.deltaY);
  };

  const endDrag = () => {
    document.removeEventListener("pointermove", move);
    document.removeEventListener("pointerup", release);
    document.removeEventListener("pointercancel", cancel);
    if (drag?.element.hasPointerCapture?.(drag.pointerId)) drag.element.releasePointerCapture(drag.pointerId);
    drag = null;
    setDragged(null);
    setIndicator(null);
    setGhost(null);
  };
  function move(event: PointerEvent) {
    if (!drag || event.pointerId !== drag.pointerId) return;
    if (!drag.dragging) {
      if (!passedThreshold(event.clientX - drag.startX, event.clientY - drag.startY)) return;
      drag.dragging = true;
      window.getSelection()?.removeAllRanges();
      drag.element.setPointerCapture?.(drag.pointerId);
      setDragged(drag.path);
    }
    setGhost({ name: fileName(drag.path), x: event.clientX - drag.grabX, y: event.clientY - drag.grabY });
    const spans = contentSpans();
    const origin = strip.getBoundingClientRect().left - strip.scrollLeft;
    const slot = withinStrip(event.clientY, strip.getBoundingClientRect())
      ? dropSlot(event.clientX - origin, spans)
      : null;
    drag.target = slot === null ? null : dropIndex(slot, drag.from);
    setIndicator(slot === null || drag.target === null ? null : indicatorLeft(slot, spans, strip.scrollWidth));
  }
  function release(event: PointerEvent) {
    if (!drag || event.pointerId !== drag.pointerId) return;
    const { dragging, path, target } = drag;
    endDrag();
    if (!dragging) return;
    // The click that ends a drag is not a click on the tab.
    swallowClick = true;
    setTimeout(() => {
      swallowClick = false;
    });
    if (target !== null) props.onMove(path, target);
  }
  function cancel(event: PointerEvent) {
    if (drag && event.pointerId === drag.pointerId) endDrag();
  }
  onCleanup(endDrag);

  const press = (event: PointerEvent, path: string, index: number) => {
    if (event.button !== 0 || (event.target as Element).closest("[data-tab-close]")) return;
    const element = event.currentTarget as HTMLElement;
    const rect = element.getBoundingClientRect();
    endDrag();
    drag = {
      path,
      from: index,
      pointerId: event.pointerId,
      startX: event.clientX,
      startY: event.clientY,
      element,
      grabX: event.clientX - rect.left,
      grabY: event.clientY - rect.top,
      dragging: false,
      target: null,
    };
    document.addEventListener("pointermove", move);
    document.addEventListener("pointerup", release);
    document.addEventListener("pointercancel", cancel);
  };

  const isActive = (index: number) => props.tabs[index]?.path === props.activePath;
  // The tab pattern's keys: the neighbour (wrapping round), the first or the last tab.
  const keys = (event: KeyboardEvent, index: number) => {
    const count = props.tabs.length;
    const target =
      event.key === "ArrowRight"
        ? (index + 1) % count
        : event.key === "ArrowLeft"
          ? (index - 1 + count) % count
          : event.key === "Home"
            ? 0
            : event.key === "End"
              ? count - 1
              : null;
    const tab = target === null ? undefined : props.tabs[target];
    if (!tab) return;
    event.preventDefault();
    props.onActivate(tab);
    // The chosen tab comes into view at once, resting as an active one does, even before the
    // activation (which first looks for the file) has made it the active tab.
    reveal(target!);
    tabElements()
      .find((element) => element.dataset.tabPath === tab.path)
      ?.querySelector<HTMLElement>("[role=tab]")
      ?.focus({ preventScroll: true });
  };
  return (
    <div class="relative flex h-full min-w-0 flex-1 items-center">
      <div
        ref={strip}
        role="tablist"
        aria-label="预览"
        class="relative flex h-full min-w-0 flex-1 items-center overflow-x-auto overflow-y-hidden [&::-webkit-scrollbar]:h-[3px] [&::-webkit-scrollbar-thumb]:rounded-full [&::-webkit-scrollbar-thumb]:bg-gray-slate-7"
        onWheel={wheel}
        onScroll={measure}
      >
        {/* Keyed by path: a tab read again keeps its element (and a drag under way). */}
        <For each={props.tabs.map((tab) => tab.path)}>
          {(path, index) => {
            const turn = createItemTurn("later");
            // A tab drawn after the others changes the strip's width: the active one rests again.
            createEffect(on(turn, (drawn) => drawn && revealSoon(), { defer: true }));
            return (
              <Show when={turn()} fallback={<WaitingTab path={path} />}>
                {/* At least its icon, a 56-px name and its close button with their padding. */}
                <div
                  data-tab-path={path}
                  class="relative flex h-[28px] min-w-[91px] items-center rounded-[6px] pr-[1px] pl-[5px] text-[12px]"
                  classList={{
                    "bg-gray-slate-3": path === props.activePath,
                    "opacity-40": dragged() === path,
                  }}
                  onPointerDown={(event) => press(event, path, index())}
                >
                  <Show when={index() > 0 && !isActive(index()) && !isActive(index() - 1)}>
                    <span aria-hidden="true" class="absolute inset-y-[8px] left-0 w-px bg-gray-slate-5" />
                  </Show>
                  <button
                    type="button"
                    role="tab"
                    id={previewTabId(path)}
                    aria-controls={previewPanelId(path)}
                    title={path}
                    aria-selected={path === props.activePath}
                    tabIndex={path === props.activePath ? 0 : -1}
                    class="flex h-full min-w-0 items-center gap-[3px] rounded-[4px] text-left"
                    onKeyDown={(event) => keys(event, index())}
                    onClick={() => {
                      const tab = props.tabs.find((t) => t.path === path);
                      if (tab && !swallowClick) props.onActivate(tab);
                    }}
                  >
                    <FileText size={12} aria-hidden="true" class="shrink-0 text-gray-slate-10" />
                    {/* Cut in the middle, so that report.docx and report.pdf still differ. */}
                    <MiddleTruncatedName
                      name={path.split("/").pop() || path}
                      title={path}
                      sizedByName
                      class="min-w-[56px] max-w-[150px]"
                    />
                  </button>
                  <button
                    type="button"
                    data-tab-close
                    title="关闭"
                    aria-label={`关闭 ${fileName(path)}`}
                    onClick={(event) => {
                      const hadFocus = document.activeElement === event.currentTarget;
                      props.onClose(path);
                      // From the keyboard the person goes on at the tab shown now.
                      if (hadFocus) strip?.querySelector<HTMLElement>("[role=tab][aria-selected=true]")?.focus();
                    }}
                    class="shrink-0 rounded-[4px] p-[2px] hover:bg-gray-slate-4"
                  >
                    <X size={10} aria-hidden="true" />
                  </button>
                </div>
              </Show>
            );
          }}
        </For>
        <span ref={room} data-end-room aria-hidden="true" class="h-px shrink-0" />
        <Show when={indicator() !== null}>
          <div
            data-drop-indicator
            aria-hidden="true"
            class="pointer-events-none absolute inset-y-[6px] w-[2px] rounded-full bg-brand-9"
            style={{ left: `${indicator()}px` }}
          />
        </Show>
      </div>
      <For each={(["before", "after"] as const).filter((side) => more()[side])}>
        {(side) => (
          <div
            data-more-tabs={side}
            aria-hidden="true"
            class={`pointer-events-none absolute inset-y-0 w-[10px] from-white to-transparent ${
              side === "before" ? "left-0 bg-gradient-to-r" : "right-0 bg-gradient-to-l"
            }`}
          />
        )}
      </For>
      <Show when={ghost()}>
        {(shown) => (
          <div
            aria-hidden="true"
            class="pointer-events-none fixed z-50 flex h-[28px] items-center gap-[4px] rounded-[6px] bg-white px-[6px] text-[12px] opacity-90 shadow"
            style={{ left: `${shown().x}px`, top: `${shown().y}px` }}
          >
            <FileText size={14} aria-hidden="true" />
            {shown().name}
          </div>
        )}
      </Show>
    </div>
  );
}
