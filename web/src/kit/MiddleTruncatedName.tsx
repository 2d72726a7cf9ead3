import { createEffect, createSignal, type JSX, on, onCleanup, onMount } from "solid-js";
import { middleTruncate, textWidth } from "./middle-truncate";
import { visibleFileName } from "./visible-text";

// The names to measure in the next frame. All of them are read before any is cut: a read after a
// change lays the page out again, and a strip of 200 tabs was laid out 200 times in one frame.
type Cut = (context: CanvasRenderingContext2D | null) => void;
type Read = () => Cut | null;
const due = new Set<Read>();
let frame = 0;

function measureDue() {
  frame = 0;
  const reads = [...due];
  due.clear();
  const cuts = reads.map((read) => read());
  if (cuts.every((cut) => cut === null)) return;
  // One canvas measures every name of the frame.
  const context = document.createElement("canvas").getContext("2d");
  for (const cut of cuts) cut?.(context);
}

function measureInFrame(read: Read) {
  due.add(read);
  if (frame === 0) frame = requestAnimationFrame(measureDue);
}

/** A file name on one line with the middle of its stem cut to fit; the tooltip is the whole name
 *  unless another is given. Direction controls in the name show as escapes, never applied.
 *  With `sizedByName` the element asks for the whole name's width (a flex item then gives it
 *  that room whenever there is some, and shrinks it within its class's limits otherwise), so
 *  a name cut while room was short is drawn whole again once room comes back. */
export function MiddleTruncatedName(props: {
  name: string;
  class?: string;
  title?: string;
  sizedByName?: boolean;
}): JSX.Element {
  let element!: HTMLSpanElement;
  const name = () => visibleFileName(props.name);
  const [shown, setShown] = createSignal(name());
  const [wanted, setWanted] = createSignal<number | null>(null);

  // Reads the room and the font now; cuts the name to it once every name of the frame was read.
  const measure: Read = () => {
    const width = element.clientWidth;
    const fits = element.scrollWidth <= width && shown() === name();
    if (fits && !props.sizedByName) return null;
    const style = getComputedStyle(element);
    const font = style.font || `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const spacing = parseFloat(style.letterSpacing);
    return (context) => {
      if (!context) {
        setShown(name());
        return;
      }
      context.font = font;
      const textSize = (text: string) => textWidth(context, text, spacing);
      // Whole pixels, rounded up, so that the whole name fits the room it asked for.
      if (props.sizedByName) setWanted(Math.ceil(textSize(name())) + 1);
      if (!fits) setShown(middleTruncate(name(), width, textSize));
    };
  };
  const schedule = () => measureInFrame(measure);

  onMount(() => {
    // A name measured before the page's font arrived is measured again with it.
    void document.fonts?.ready.then(schedule, () => {});
    if (typeof ResizeObserver !== "undefined") {
      const observer = new ResizeObserver(schedule);
      observer.observe(element);
      onCleanup(() => observer.disconnect());
    }
    schedule();
  });
  createEffect(
    on(
      name,
      (next) => {
        setShown(next);
        schedule();
      },
      { defer: true },
    ),
  );
  onCleanup(() => due.delete(measure));

  return (
    <span
      ref={element}
      title={props.title ?? name()}
      class={`block overflow-hidden whitespace-nowrap ${props.class ?? ""}`}
      style={wanted() === null ? undefined : { width: `${wanted()}px` }}
    >
      {shown()}
    </span>
  );
}
