// Keeps a previewer's scroll position across reloads of the same file: captured before a reload,
// put back once the new content is on screen.
export function previewScrollKeeper(focused: () => boolean) {
  let element: HTMLElement | null = null;
  let path = "";
  let position = { top: 0, left: 0 };
  let paused = false;
  const record = () => {
    if (element && !paused && focused()) position = { top: element.scrollTop, left: element.scrollLeft };
  };
  return {
    follow(next: HTMLElement | null, nextPath: string) {
      if (nextPath !== path) position = { top: 0, left: 0 };
      path = nextPath;
      if (next === element) return;
      element?.removeEventListener("scroll", record);
      element = next;
      element?.addEventListener("scroll", record, { passive: true });
    },
    pause(value: boolean) {
      paused = value;
    },
    capture: record,
    restore() {
      const target = element;
      const saved = position;
      requestAnimationFrame(() => {
        if (!target || !focused()) return;
        target.scrollTop = saved.top;
        target.scrollLeft = saved.left;
      });
    },
  };
}
