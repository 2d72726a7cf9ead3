// "Seen" events: an element counts as seen once enough of it stayed visible long enough.
import { onCleanup, onMount } from "solid-js";
import { type Properties, track } from "./analytics";
import type { EventKey } from "./catalogue";

export interface ExposureOptions {
  /** The fraction of the element that must be in the viewport (default 0.5). */
  threshold?: number;
  /** How long it must stay visible (default 300 ms). */
  minimumVisibleMs?: number;
  /** Told every change of visibility; observing then goes on after the exposure. */
  onVisibilityChange?: (visible: boolean) => void;
}

/**
 * Calls `onExposed` once, when at least `threshold` of the element has been in the
 * viewport, with the document not hidden, for `minimumVisibleMs`. Answers the operation
 * that stops observing. Without an intersection observer nothing is ever reported.
 */
export function observeExposure(element: Element, onExposed: () => void, options: ExposureOptions = {}): () => void {
  if (typeof IntersectionObserver === "undefined") return () => {};
  const threshold = options.threshold ?? 0.5;
  const minimum = options.minimumVisibleMs ?? 300;
  let intersecting = false;
  let visible = false;
  let reported = false;
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const cancelTimer = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  const stop = () => {
    if (stopped) return;
    stopped = true;
    cancelTimer();
    observer.disconnect();
    document.removeEventListener("visibilitychange", evaluate);
    if (visible) {
      visible = false;
      options.onVisibilityChange?.(false);
    }
  };
  function evaluate() {
    if (stopped) return;
    const now = intersecting && document.visibilityState !== "hidden";
    if (now === visible) return;
    visible = now;
    options.onVisibilityChange?.(now);
    if (now && !reported) {
      timer = setTimeout(() => {
        timer = undefined;
        if (!visible || reported) return;
        reported = true;
        onExposed();
        if (!options.onVisibilityChange) stop();
      }, minimum);
    } else if (!now) {
      cancelTimer();
    }
  }
  const observer = new IntersectionObserver(
    (entries) => {
      for (const entry of entries) intersecting = entry.isIntersecting && entry.intersectionRatio >= threshold;
      evaluate();
    },
    { threshold },
  );
  observer.observe(element);
  document.addEventListener("visibilitychange", evaluate);
  return stop;
}

/** observeExposure that sends `track(key, properties)` on exposure (properties worked out then). */
export function trackExposure(
  element: Element,
  key: EventKey,
  properties: Properties | (() => Properties) = {},
  options: ExposureOptions = {},
): () => void {
  return observeExposure(
    element,
    () => track(key, typeof properties === "function" ? properties() : properties),
    options,
  );
}

/**
 * The simpler rule, bound to the calling component: the first time the element is at
 * least half visible, send the event once. No minimum time; the document's visibility
 * does not count.
 */
export function trackFirstSight(element: () => Element | undefined, key: EventKey, properties: Properties = {}): void {
  onMount(() => {
    const target = element();
    if (!target || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting && e.intersectionRatio >= 0.5)) {
          observer.disconnect();
          track(key, properties);
        }
      },
      { threshold: 0.5 },
    );
    observer.observe(target);
    onCleanup(() => observer.disconnect());
  });
}
