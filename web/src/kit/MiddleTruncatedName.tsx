import { createEffect, createSignal, type JSX, on, onCleanup, onMount } from "solid-js";
import { middleTruncate, textWidth } from "./middle-truncate";
import { visibleFileName } from "./visible-text";

/** A file name on one line with the middle of its stem cut to fit; the tooltip is the whole name
 *  unless another is given. Direction controls in the name show as escapes, never applied. */
export function MiddleTruncatedName(props: { name: string; class?: string; title?: string }): JSX.Element {
  let element!: HTMLSpanElement;
  const name = () => visibleFileName(props.name);
  const [shown, setShown] = createSignal(name());
  let frame = 0;

  const recompute = () => {
    const width = element.clientWidth;
    if (element.scrollWidth <= width && shown() === name()) return;
    const style = getComputedStyle(element);
    const canvas = document.createElement("canvas");
    const context = canvas.getContext("2d");
    if (!context) {
      setShown(name());
      return;
    }
    context.font = style.font || `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const spacing = parseFloat(style.letterSpacing);
    const measure = (text: string) => textWidth(context, text, spacing);
    setShown(middleTruncate(name(), width, measure));
  };
  const schedule = () => {
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(recompute);
  };

  onMount(() => {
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
    >
      {shown()}
    </span>
  );
}
