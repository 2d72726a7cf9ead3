// A rail of bars beside the message list, one per user message; clicking one scrolls to it. Only
// the bars within the rail's scrolled view (and a few beyond) are in the page: a conversation of
// thousands of messages has thousands of bars, and the rail shows at most half the window. Its
// bars come a few at a time from the frame after the rail: the rail shows once the list is laid
// out, in the frame where an opened task first shows, and that frame draws the rows to read first.
import { Tooltip } from "@kobalte/core/tooltip";
import { createMemo, createSelector, createSignal, For, type JSX, onCleanup, onMount } from "solid-js";
import { track } from "../analytics/analytics";
import type { Anchor } from "./rows";

/** A bar's place in the rail: the bar and the space around it. */
export const ANCHOR_PITCH_PX = 16;
/** Bars kept in the page beyond each edge of the rail's view. */
const ANCHOR_OVERSCAN = 8;
/** The rail is at most this share of the window high (`max-h-[50vh]`). */
const RAIL_SHARE_OF_WINDOW = 0.5;
/** Bars drawn in each frame while the rail's view fills. */
const BARS_PER_FRAME = 8;

export function ConversationAnchors(props: {
  anchors: readonly Anchor[];
  active: number | null;
  onSelect: (messageIndex: number) => void;
}): JSX.Element {
  // A new current anchor redraws the two bars that change, not every bar of a long conversation.
  const isActive = createSelector(() => props.active);
  const [scrolled, setScrolled] = createSignal(0);
  // The rail's view: at most half the window (its largest height).
  const railHeight = () => window.innerHeight * RAIL_SHARE_OF_WINDOW;
  const [viewHeight, setViewHeight] = createSignal(railHeight());
  const wanted = createMemo(() => {
    const count = props.anchors.length;
    const first = Math.min(count, Math.max(0, Math.floor(scrolled() / ANCHOR_PITCH_PX) - ANCHOR_OVERSCAN));
    const last = Math.min(count, Math.ceil((scrolled() + viewHeight()) / ANCHOR_PITCH_PX) + ANCHOR_OVERSCAN);
    return { first, last: Math.max(first, last), count };
  });
  // How many bars may be drawn: none in the rail's first frame, a few more with each frame after.
  const [allowed, setAllowed] = createSignal(typeof requestAnimationFrame === "function" ? 0 : Infinity);
  onMount(() => {
    const resize = () => setViewHeight(railHeight());
    window.addEventListener("resize", resize);
    onCleanup(() => window.removeEventListener("resize", resize));
    let frame: number | undefined;
    const more = () => {
      frame = requestAnimationFrame(() => {
        const next = allowed() + BARS_PER_FRAME;
        const { first, last } = wanted();
        setAllowed(next >= last - first ? Infinity : next);
        if (allowed() !== Infinity) more();
      });
    };
    if (allowed() !== Infinity) more();
    onCleanup(() => frame !== undefined && cancelAnimationFrame(frame));
  });
  const range = createMemo(() => {
    const { first, last, count } = wanted();
    return { first, last: Math.min(last, first + allowed()), count };
  });
  const shown = createMemo(() => props.anchors.slice(range().first, range().last));
  // As wide as its bars before they are drawn: its place does not move when they come.
  return (
    <nav
      aria-label="用户消息快捷导航"
      class="absolute right-[8px] top-1/2 z-10 flex min-w-[24px] max-h-[50vh] -translate-y-1/2 flex-col items-end overflow-y-auto"
      onScroll={(event) => setScrolled(event.currentTarget.scrollTop)}
    >
      <div aria-hidden="true" style={{ height: `${range().first * ANCHOR_PITCH_PX}px`, "flex-shrink": 0 }} />
      <For each={shown()}>
        {(anchor, shownIndex) => {
          const index = () => range().first + shownIndex();
          const active = () => isActive(anchor.messageIndex);
          return (
            <Tooltip placement="left" gutter={12} openDelay={0} closeDelay={0}>
              <Tooltip.Trigger
                as="button"
                type="button"
                aria-label={anchor.fullText}
                aria-current={active() ? "location" : undefined}
                onMouseEnter={() => track("conversation_anchor_hovered", { anchor_index: index() })}
                onClick={() => {
                  track("conversation_anchor_clicked", { anchor_index: index(), anchor_count: props.anchors.length });
                  props.onSelect(anchor.messageIndex);
                }}
                class="group my-[4px] flex h-[8px] w-[24px] shrink-0 items-center justify-end"
              >
                <span
                  class={`block h-[2px] rounded-full transition-all group-hover:w-[24px] group-hover:bg-gray-slate-12 group-focus-visible:w-[24px] ${
                    active() ? "w-[24px] bg-gray-slate-10" : "w-[14px] bg-gray-slate-6"
                  }`}
                />
              </Tooltip.Trigger>
              <Tooltip.Portal>
                <Tooltip.Content class="z-50 w-[200px] rounded-[8px] bg-gray-slate-12 px-[8px] py-[6px] text-[12px] text-white shadow">
                  <p class="line-clamp-3">{anchor.fullText}</p>
                </Tooltip.Content>
              </Tooltip.Portal>
            </Tooltip>
          );
        }}
      </For>
      <div
        aria-hidden="true"
        style={{ height: `${(range().count - range().last) * ANCHOR_PITCH_PX}px`, "flex-shrink": 0 }}
      />
    </nav>
  );
}
