// Layout that jsdom does not compute, for the tests of boxes that scroll sideways.
import { fireEvent } from "@solidjs/testing-library";

/**
 * Gives `box` a width of `width` px over content `content` px wide, scrolled to its start. The
 * answer scrolls it (as the reader would: the scroll event follows) and resizes it (the window's
 * resize tells it, as it does where no resize observer exists).
 */
export function giveSidewaysGeometry(box: HTMLElement, width: number, content: number) {
  let left = 0;
  Object.defineProperty(box, "clientWidth", { configurable: true, get: () => width });
  Object.defineProperty(box, "scrollWidth", { configurable: true, get: () => Math.max(width, content) });
  Object.defineProperty(box, "scrollLeft", {
    configurable: true,
    get: () => left,
    set: (value: number) => {
      left = Math.max(0, Math.min(Math.max(width, content) - width, value));
    },
  });
  return {
    scrollTo(value: number) {
      box.scrollLeft = value;
      fireEvent.scroll(box);
    },
    resize(next: number) {
      width = next;
      box.scrollLeft = left;
      window.dispatchEvent(new Event("resize"));
    },
  };
}
