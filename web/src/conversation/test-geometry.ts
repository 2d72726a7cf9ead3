// Layout that jsdom does not compute, for the message list's tests.
import { fireEvent } from "@solidjs/testing-library";

/** Gives the message list a box of `content.box` px (500 unless given) over content of
 *  `content.height` px. */
export function giveGeometry(list: HTMLElement, content: { height: number; box?: number }) {
  let top = 0;
  const box = () => content.box ?? 500;
  Object.defineProperty(list, "clientHeight", { configurable: true, get: box });
  Object.defineProperty(list, "scrollHeight", { configurable: true, get: () => content.height });
  Object.defineProperty(list, "scrollTop", {
    configurable: true,
    get: () => top,
    set: (value: number) => {
      top = Math.max(0, Math.min(content.height - box(), value));
    },
  });
}

/** The reader scrolls the list to `top` with the wheel: the wheel turn, then the scroll it makes. */
export function readerScrollsTo(list: HTMLElement, top: number) {
  fireEvent.wheel(list, { deltaY: top - list.scrollTop });
  list.scrollTop = top;
  fireEvent.scroll(list);
}
