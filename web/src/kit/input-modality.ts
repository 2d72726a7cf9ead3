// Whether the person is working from the keyboard: the last input decides. A key press turns it
// on and a pointer press turns it off. While it is on the page marks its root element
// (`data-input="keyboard"`), and every control that takes the focus then shows the focus ring,
// also when the page moved the focus there itself (back to a trigger after a dialog closed,
// into a dialog as it opens), which the browser's own focus-visible rule does not.
import { createSignal, onCleanup } from "solid-js";

const [keyboardInput, setKeyboardInput] = createSignal(false);

/** True while the last input came from the keyboard. */
export { keyboardInput };

const mark = (keyboard: boolean) => {
  setKeyboardInput(keyboard);
  if (keyboard) document.documentElement.dataset.input = "keyboard";
  else delete document.documentElement.dataset.input;
};
const onKey = (event: KeyboardEvent) => {
  // Modifier keys alone (a shortcut about to be pressed with the pointer) change nothing.
  if (!["Shift", "Control", "Alt", "Meta"].includes(event.key)) mark(true);
};
const onPointer = () => mark(false);

let users = 0;

/** Follows the inputs while the calling component lives (any number of components may). */
export function trackInputModality(): void {
  if (users++ === 0) {
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("pointerdown", onPointer, true);
  }
  onCleanup(() => {
    if (--users > 0) return;
    document.removeEventListener("keydown", onKey, true);
    document.removeEventListener("pointerdown", onPointer, true);
    mark(false);
  });
}
