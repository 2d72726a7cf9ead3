// The attachment strip under the newest user message.
//   ["paste", n]  pastes n small text files (notes-1.txt ...) into the composer's editor in one
//                 paste event whose clipboard holds the files, as a file manager hands them over
//   ["look"]      the strip's chips, its scroll position, whether its first and last chips lie
//                 inside its view, whether its right edge fades, and its middle in page pixels;
//                 null until the sent message shows its strip
//   ["look", "faded"]  the same, null until the strip's right edge fades too (the fade follows
//                 the strip's first layout)
const [what, count] = arguments;
if (what === "paste") {
  const editor = document.querySelector("[contenteditable=true]");
  if (!editor) return null;
  const data = new DataTransfer();
  for (let i = 1; i <= count; i++) data.items.add(new File([`figures ${i}\n`], `notes-${i}.txt`, { type: "text/plain" }));
  editor.focus();
  editor.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  return true;
}
const strips = document.querySelectorAll("[data-testid=user-attachments]");
const strip = strips[strips.length - 1];
if (!strip || strip.children.length === 0) return null;
const view = strip.getBoundingClientRect();
const inside = (chip) => {
  const r = chip.getBoundingClientRect();
  return r.left >= view.left - 0.5 && r.right <= view.right + 0.5;
};
const fades = Boolean(strip.parentElement.querySelector("[data-testid=edge-fade-right]"));
if (count === "faded" && !fades) return null;
return {
  chips: strip.children.length,
  scrolled: strip.scrollLeft,
  width: strip.clientWidth,
  scrolls: strip.scrollWidth,
  firstInside: inside(strip.firstElementChild),
  lastInside: inside(strip.lastElementChild),
  fades,
  middle: [Math.round(view.left + view.width / 2), Math.round(view.top + view.height / 2)],
};
