// Finds what a person would press: the first shown element matching arguments[0] (inside the
// first element matching arguments[2] when given) whose text or accessible name is
// arguments[1] (any when null). Answers the element, or null while there is none.
const [css, text, within] = arguments;
const scope = within ? document.querySelector(within) : document;
if (!scope) return null;
const named = (e) => text === null || e.textContent.trim() === text || e.getAttribute('aria-label') === text;
const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
return Array.from(scope.querySelectorAll(css)).find((e) => named(e) && shown(e)) || null;
