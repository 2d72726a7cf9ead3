// Where the opened conversation's list stands and how it moves: it follows a streaming reply to
// its end, keeps what the reader looks at in place across layout changes, jumps to an anchor, and
// notes which anchor is in view. It belongs to the list it is created with, forgets the old place
// when the session changes, and ends with the list.
import { type Accessor, createEffect, createMemo, createSignal, on, onCleanup, onMount, untrack } from "solid-js";
import type { ConversationMessage } from "../engine/message-model";
import type { MessageRowPositions } from "./MessageRows";
import { activeAnchor, type Anchor } from "./rows";
import { ANCHOR_OFFSET_PX, animateScroll, createScrollFollower } from "./scroll-follow";

export const LAYOUT_REPIN_MS = 380;

interface ReaderPlace {
  /** The list follows its end. */
  following: boolean;
  /** Otherwise the first message row in view and its offset from the list's top. */
  noted: { index: number; offset: number } | null;
  rawTop: number;
}

/** The keys that scroll a focused list. */
const SCROLL_KEYS = new Set(["PageUp", "PageDown", "ArrowUp", "ArrowDown", "Home", "End", " "]);
/** Whether a key or a press is meant for a control (a card's button, a questionnaire's field). */
const isControl = (target: EventTarget | null) =>
  target instanceof Element &&
  target.closest("button, input, textarea, select, a[href], [contenteditable=true], [role=radio], [role=checkbox]") !==
    null;

export function createConversationScroll(options: {
  sessionId: Accessor<string>;
  messages: Accessor<readonly ConversationMessage[]>;
  anchors: Accessor<Anchor[]>;
  /** Changes when the frame around the list changes its layout. */
  layout: Accessor<unknown>;
  /** While a reasoning block or a tool step opens or closes, the list does not follow its end. */
  toggling: Accessor<boolean>;
  /** Changes when the turn's state changes (its status, the request it waits on). */
  turnState: Accessor<unknown>;
  /** True while a send is under way: the list follows its end again. */
  busy: Accessor<boolean>;
  /** Bumped when the user jumps to a session that waits for an answer. */
  scrollToRequest: Accessor<number>;
}) {
  let list: HTMLDivElement | undefined;
  const follower = createScrollFollower(() => list);
  // Rows are kept by position and leave the map when their row goes, so the map always holds the
  // rows drawn.
  const rows = new Map<number, HTMLElement>();
  let positions: MessageRowPositions | undefined;
  const rowTop = (index: number) => positions?.rowTop(index);
  const [layoutAnimating, setLayoutAnimating] = createSignal(false);
  const [active, setActive] = createSignal<number | null>(null);
  let initialScrollDue = true;
  let stopAnchorAnimation: (() => void) | null = null;

  const pendingFrames = new Map<() => void, number>();
  /** Runs `run` in the next animation frame, once however often it is asked for before then. */
  const nextFrame = (run: () => void) => {
    if (pendingFrames.has(run)) return;
    pendingFrames.set(
      run,
      requestAnimationFrame(() => {
        pendingFrames.delete(run);
        run();
      }),
    );
  };

  // Where the reader is, noted whenever the list is shown and settles: a layout change is seen
  // only once it happened, and one that hides the list (a full-screen preview) leaves nothing to read.
  let place: ReaderPlace | null = null;
  const readPlace = (): ReaderPlace | null => {
    if (!list || list.clientHeight === 0) return null;
    const following = follower.autoFollow() && follower.atBottom();
    const box = list.getBoundingClientRect();
    let noted: ReaderPlace["noted"] = null;
    if (!following) {
      for (const [index, row] of [...rows].sort((a, b) => a[0] - b[0])) {
        const top = row.getBoundingClientRect();
        if (top.bottom > box.top) {
          noted = { index, offset: top.top - box.top };
          break;
        }
      }
    }
    return { following, noted, rawTop: list.scrollTop };
  };

  const recompute = () => {
    follower.measure();
    if (!list) return;
    const box = list.getBoundingClientRect();
    setActive(activeAnchor(options.anchors(), follower.atBottom(), rowTop, box.top, list.clientHeight));
    if (!layoutAnimating()) place = readPlace() ?? place;
  };

  const cancelAnchorByUser = () => {
    stopAnchorAnimation?.();
    stopAnchorAnimation = null;
  };
  const onScroll = () => {
    follower.onScroll(layoutAnimating());
    recompute();
  };
  const onWheel = (event: WheelEvent) => {
    // A list inside a row (the tool steps) that took the turn moved, not the conversation.
    if (event.defaultPrevented) return;
    cancelAnchorByUser();
    follower.userInput();
    if (event.deltaY < 0) follower.userScrollsUp();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    // A key meant for a control in the list (a card's button, a questionnaire's field) does not scroll it.
    if (!SCROLL_KEYS.has(event.key) || isControl(event.target)) return;
    follower.userInput();
    if (event.key === "PageUp" || event.key === "ArrowUp" || event.key === "Home") follower.userScrollsUp();
  };
  const onTouch = () => {
    cancelAnchorByUser();
    follower.userInput();
  };
  // A press on the list's scroll bar makes its scrolls the user's until the pointer is let go,
  // wherever that happens. A press on what the list holds (a card's button) scrolls nothing:
  // what the press changes (a card that gives way to its answer) moves the list by itself.
  const onPointerDown = (event: PointerEvent) => {
    if (event.target !== list) return;
    follower.setPointerHeld(true);
    const release = () => {
      follower.setPointerHeld(false);
      window.removeEventListener("pointerup", release, true);
      window.removeEventListener("pointercancel", release, true);
    };
    window.addEventListener("pointerup", release, true);
    window.addEventListener("pointercancel", release, true);
  };

  // A new session: forget the old position, and scroll to the end once its messages arrive.
  createEffect(
    on(
      options.sessionId,
      () => {
        cancelAnchorByUser();
        for (const id of pendingFrames.values()) cancelAnimationFrame(id);
        pendingFrames.clear();
        setActive(null);
        follower.reset();
        place = null;
        initialScrollDue = true;
      },
      { defer: true },
    ),
  );

  // What grows while a reply streams: the message count and the last message's content.
  const contentSignature = createMemo(() => {
    const all = options.messages();
    const last = all[all.length - 1];
    let size = 0;
    for (const part of last?.parts ?? []) {
      size += 1;
      if ("text" in part && typeof part.text === "string") size += part.text.length;
      if (part.type === "tool") size += (part.state?.status?.length ?? 0) + (part.state?.title?.length ?? 0);
    }
    return `${all.length}:${size}`;
  });

  const follow = () => {
    if (follower.autoFollow() && !options.toggling() && !layoutAnimating()) follower.scrollToEnd();
  };

  createEffect(
    on(contentSignature, () => {
      if (initialScrollDue) {
        if (options.messages().length === 0) return;
        initialScrollDue = false;
        nextFrame(() => {
          if (list && list.scrollHeight - list.clientHeight - list.scrollTop <= 0 && list.scrollTop > 0)
            list.scrollTop -= 1;
          follower.scrollToEnd();
          recompute();
        });
        return;
      }
      // Once a frame: a streaming reply changes many times a frame, and its text is drawn once.
      nextFrame(follow);
      nextFrame(recompute);
    }),
  );
  createEffect(
    on(
      options.turnState,
      () => {
        untrack(follow);
        nextFrame(recompute);
      },
      { defer: true },
    ),
  );
  // Sending a message follows the list to its end again.
  createEffect(on(options.busy, (busy) => busy && follower.setAutoFollow(true), { defer: true }));
  createEffect(
    on(
      options.scrollToRequest,
      () => {
        follower.setAutoFollow(true);
        nextFrame(() => follower.scrollToEnd());
      },
      { defer: true },
    ),
  );

  // Layout changes keep what the reader was looking at in place.
  const repin = () => {
    if (!list) return;
    // The place noted before the change; the list may already be laid out anew, or hidden.
    const before = place ?? readPlace();
    if (!before) return;
    const { following, noted, rawTop } = before;
    setLayoutAnimating(true);
    const until = performance.now() + LAYOUT_REPIN_MS;
    const apply = () => {
      if (!list) return;
      if (following) follower.scrollToEnd();
      else {
        const top = noted ? rowTop(noted.index) : undefined;
        if (!noted || top === undefined) list.scrollTop = rawTop;
        else {
          const correction = top - list.getBoundingClientRect().top - noted.offset;
          if (Math.abs(correction) >= 0.5) list.scrollTop += correction;
        }
      }
      if (performance.now() < until) nextFrame(apply);
      else {
        setLayoutAnimating(false);
        recompute();
      }
    };
    nextFrame(apply);
  };
  createEffect(on(options.layout, repin, { defer: true }));

  // A list made lower (a smaller window) keeps its end in view while it follows it: its position
  // stays where it was, and nothing in the list changed size to bring it back.
  onMount(() => {
    if (!list || typeof ResizeObserver === "undefined") return;
    let height = list.clientHeight;
    const observer = new ResizeObserver(() => {
      if (!list || list.clientHeight === height) return;
      height = list.clientHeight;
      untrack(follow);
      recompute();
    });
    observer.observe(list);
    onCleanup(() => observer.disconnect());
  });
  onCleanup(() => {
    stopAnchorAnimation?.();
    follower.dispose();
    for (const id of pendingFrames.values()) cancelAnimationFrame(id);
  });

  // How far the row of message `index` is from where an anchor jump puts it.
  const anchorDistance = (index: number) => {
    const top = rowTop(index);
    return list && top !== undefined ? top - list.getBoundingClientRect().top - ANCHOR_OFFSET_PX : undefined;
  };
  const jumpToAnchor = (messageIndex: number) => {
    const distance = anchorDistance(messageIndex);
    if (!list || distance === undefined) return;
    follower.setAutoFollow(false);
    setActive(messageIndex);
    stopAnchorAnimation?.();
    follower.setAnimating(true);
    const drawn = rows.has(messageIndex);
    stopAnchorAnimation = animateScroll(list, list.scrollTop + distance, (stopped) => {
      follower.setAnimating(false);
      stopAnchorAnimation = null;
      follower.measure();
      // A row that was not drawn when the jump started was placed by its kept height; once
      // drawn, its measured place corrects the jump.
      if (stopped || drawn) return;
      nextFrame(() => {
        const rest = anchorDistance(messageIndex);
        if (list && rest !== undefined && Math.abs(rest) >= 1 && !stopAnchorAnimation) list.scrollTop += rest;
      });
    });
  };

  return {
    /** The list element, once drawn. */
    list: () => list,
    ref: (element: HTMLDivElement) => (list = element),
    follower,
    rows,
    active,
    setActive,
    jumpToAnchor,
    follow,
    startsAtEnd: () => initialScrollDue,
    setPositions: (value: MessageRowPositions) => (positions = value),
    onScroll,
    onWheel,
    onKeyDown,
    onTouch,
    onPointerDown,
  };
}
