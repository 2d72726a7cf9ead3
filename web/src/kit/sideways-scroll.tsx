// Boxes that scroll inside the page: a wheel turn that moves the box and nothing behind it, and
// for a box that scrolls sideways the fades at the edges beyond which more of its content lies.
import { type Accessor, createSignal, type JSX, onCleanup, onMount, Show } from "solid-js";

const LINE_PX = 16;

/**
 * Moves `box` by a wheel turn along `axis` while it can still move, and then only the box: the
 * page behind it scrolls once the box is at its end. Sideways, the larger of the two deltas
 * counts, so that an ordinary wheel scrolls a row. Line deltas count 16 px, page deltas the box.
 */
export function scrollByWheel(box: HTMLElement, event: WheelEvent, axis: "x" | "y"): void {
  const sideways = axis === "x";
  const size = sideways ? box.clientWidth : box.clientHeight;
  const max = (sideways ? box.scrollWidth : box.scrollHeight) - size;
  if (max <= 0) return;
  const raw = sideways && Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
  const unit = event.deltaMode === 1 ? LINE_PX : event.deltaMode === 2 ? size : 1;
  const from = sideways ? box.scrollLeft : box.scrollTop;
  const to = Math.max(0, Math.min(max, from + raw * unit));
  if (to === from) return;
  event.preventDefault();
  if (sideways) box.scrollLeft = to;
  else box.scrollTop = to;
}

export interface SidewaysOverflow {
  /** Content lies left of the box's edge. */
  before: Accessor<boolean>;
  /** Content lies right of the box's edge. */
  after: Accessor<boolean>;
}

/**
 * Where the content of a box that scrolls sideways reaches beyond its edges: read again as the
 * box scrolls and as the box or its content changes size (a resize observer, else the window's
 * resize).
 */
export function createSidewaysOverflow(box: () => HTMLElement | undefined): SidewaysOverflow {
  const [before, setBefore] = createSignal(false);
  const [after, setAfter] = createSignal(false);
  const measure = () => {
    const element = box();
    if (!element) return;
    const hidden = element.scrollWidth - element.clientWidth;
    setBefore(hidden > 1 && element.scrollLeft > 0.5);
    setAfter(hidden > 1 && hidden - element.scrollLeft > 0.5);
  };
  onMount(() => {
    const element = box();
    if (!element) return;
    measure();
    element.addEventListener("scroll", measure, { passive: true });
    onCleanup(() => element.removeEventListener("scroll", measure));
    if (typeof ResizeObserver !== "undefined") {
      const observer = new ResizeObserver(measure);
      for (const watched of [element, ...Array.from(element.children)]) observer.observe(watched);
      onCleanup(() => observer.disconnect());
    } else {
      window.addEventListener("resize", measure);
      onCleanup(() => window.removeEventListener("resize", measure));
    }
  });
  return { before, after };
}

/**
 * A fade over one edge of a box that scrolls sideways, shown while content lies beyond that edge;
 * it is placed in the box's positioned parent, so that it stays put while the content scrolls.
 * `colour` is the background the content fades into.
 */
/** A fade over the scroller's edge; `offset` moves it inwards past a column that does not scroll. */
export function EdgeFade(props: {
  side: "left" | "right";
  shown: boolean;
  colour: string;
  offset?: number;
}): JSX.Element {
  return (
    <Show when={props.shown}>
      <div
        aria-hidden="true"
        data-testid={`edge-fade-${props.side}`}
        class={`pointer-events-none absolute inset-y-0 w-[32px] ${props.side === "left" ? "left-0" : "right-0"}`}
        style={{
          background: `linear-gradient(to ${props.side}, transparent, ${props.colour})`,
          [props.side]: `${props.offset ?? 0}px`,
        }}
      />
    </Show>
  );
}
