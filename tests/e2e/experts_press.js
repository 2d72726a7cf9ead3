// Presses the first button or menu item whose accessible name (aria-label, else its text)
// is arguments[0]; null until one shows and is enabled.
const name = arguments[0];
const candidates = [...document.querySelectorAll("button, [role=menuitem]")];
const target = candidates.find(
  (el) => (el.getAttribute("aria-label") || el.textContent.trim()) === name && !el.disabled,
);
if (!target) return null;
target.click();
return true;
