// Whether an element lies near the visible part of its scrolling list: it comes near within
// `NEAR_PX` of the view and goes away only beyond `FAR_PX`, so a small scroll back and forth
// does not draw and drop the same content again. One pair of observers serves every element of
// a list, however many a list holds.

/** How close to the view an element comes before it counts as near. */
export const NEAR_PX = 600;
/** How far from the view an element goes before it no longer counts as near. */
export const FAR_PX = 1800;

interface Watchers {
  near: IntersectionObserver;
  far: IntersectionObserver;
  told: Map<Element, (near: boolean) => void>;
}

const byList = new WeakMap<Element, Watchers>();
let byViewport: Watchers | undefined;

function watchersOf(list: Element | null): Watchers {
  const known = list ? byList.get(list) : byViewport;
  if (known) return known;
  const told = new Map<Element, (near: boolean) => void>();
  const margin = (px: number) => ({ root: list, rootMargin: `${px}px 0px` });
  const watchers: Watchers = {
    told,
    near: new IntersectionObserver((entries) => {
      for (const entry of entries) if (entry.isIntersecting) told.get(entry.target)?.(true);
    }, margin(NEAR_PX)),
    far: new IntersectionObserver((entries) => {
      for (const entry of entries) if (!entry.isIntersecting) told.get(entry.target)?.(false);
    }, margin(FAR_PX)),
  };
  if (list) byList.set(list, watchers);
  else byViewport = watchers;
  return watchers;
}

/**
 * Tells `onChange` whenever `element` comes near the view of `list` (the window's view when
 * null) or goes far from it. Without an intersection observer every element counts as near at
 * once. Answers the operation that stops watching.
 */
export function watchNearView(element: Element, list: Element | null, onChange: (near: boolean) => void): () => void {
  if (typeof IntersectionObserver === "undefined") {
    onChange(true);
    return () => {};
  }
  const watchers = watchersOf(list);
  watchers.told.set(element, onChange);
  watchers.near.observe(element);
  watchers.far.observe(element);
  return () => {
    watchers.told.delete(element);
    watchers.near.unobserve(element);
    watchers.far.unobserve(element);
  };
}
