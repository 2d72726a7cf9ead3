// The loads of a previewer that shows one scrolling document: each new load supersedes the one
// before, keeps the reader's place through the reload and reports how it ended to the panel.
import { onCleanup } from "solid-js";
import type { PreviewerProps } from "./scale";
import { previewScrollKeeper } from "./scroll-keeper";

export function previewLoads(props: Pick<PreviewerProps, "focused" | "onResult">) {
  const keeper = previewScrollKeeper(() => props.focused);
  let generation = 0;
  onCleanup(() => generation++);
  return {
    /** Starts a load: the scroll position is taken now and kept until the new content is shown. */
    begin(): number {
      keeper.capture();
      keeper.pause(true);
      return ++generation;
    },
    /** Whether no later load (or the previewer's end) has superseded this one. */
    current: (load: number) => load === generation,
    /** The load's content is ready in `scroller`: `show` puts it on screen, the place comes back. */
    ready(load: number, scroller: HTMLElement | null, path: string, show: () => void): boolean {
      if (load !== generation) return false;
      keeper.follow(scroller, path);
      show();
      keeper.pause(false);
      keeper.restore();
      props.onResult(true);
      return true;
    },
    failed(load: number, show: () => void): boolean {
      if (load !== generation) return false;
      show();
      props.onResult(false);
      return true;
    },
  };
}
