import { createEffect, createSignal, type JSX, on, onCleanup, onMount } from "solid-js";
import { middleTruncate, textWidth } from "./middle-truncate";
import { visibleFileName } from "./visible-text";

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
  let frame = 0;

  const measurer = () => {
    const context = document.createElement("canvas").getContext("2d");
    if (!context) return null;
    const style = getComputedStyle(element);
    context.font = style.font || `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const spacing = parseFloat(style.letterSpacing);
    return (text: string) => textWidth(context, text, spacing);
  };
  const recompute = () => {
    const measure =
      props.sizedByName || element.scrollWidth > element.clientWidth || shown() !== name() ? measurer() : null;
    // Whole pixels, rounded up, so that the whole name fits the room it asked for.
    if (props.sizedByName && measure) setWanted(Math.ceil(measure(name())) + 1);
    const width = element.clientWidth;
    if (element.scrollWidth <= width && shown() === name()) return;
    setShown(measure ? middleTruncate(name(), width, measure) : name());
  };
  const schedule = () => {
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(recompute);
  };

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
  onCleanup(() => cancelAnimationFrame(frame));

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
