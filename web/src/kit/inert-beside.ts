// A view laid over the others inside the same parent (absolute, covering it) takes them out of
// reach while it is shown: everything beside it is inert, so neither Tab nor a screen reader
// reaches what the person cannot see, and keys typed there go nowhere. What the parent gains
// while the cover is shown is made inert too; what was inert for its own reasons stays so.
import { onCleanup, onMount } from "solid-js";

/** Call from the covering element's `ref`. */
export function inertBeside(cover: HTMLElement): void {
  const marked = new Set<Element>();
  let observer: MutationObserver | undefined;
  const mark = () => {
    const parent = cover.parentElement;
    if (!parent) return;
    for (const child of Array.from(parent.children)) {
      if (child === cover || marked.has(child) || child.hasAttribute("inert")) continue;
      child.setAttribute("inert", "");
      marked.add(child);
    }
  };
  onMount(() => {
    mark();
    const parent = cover.parentElement;
    if (!parent || typeof MutationObserver === "undefined") return;
    observer = new MutationObserver(mark);
    observer.observe(parent, { childList: true });
  });
  onCleanup(() => {
    observer?.disconnect();
    for (const child of marked) child.removeAttribute("inert");
    marked.clear();
  });
}
