// Presses the enabled button whose accessible name (aria-label, else its text) is arguments[0],
// optionally inside the element matching the CSS selector arguments[1]. Answers true, or null
// while there is no such button.
const [name, within] = arguments;
const root = within ? document.querySelector(within) : document;
if (!root) return null;
const button = Array.from(root.querySelectorAll('button')).find(
  (b) => !b.disabled && ((b.getAttribute('aria-label') || b.textContent).trim() === name),
);
if (!button) return null;
button.scrollIntoView({ block: 'center' });
button.click();
return true;
