// True when the element that has the focus matches arguments[0] and, when arguments[1] is given,
// has that accessible name (its aria-label, else its text); else a short description of that
// element (its tag, label and text).
const [css, name] = arguments;
const active = document.activeElement;
const label = active && (active.getAttribute('aria-label') || active.textContent.trim());
if (active && active !== document.body && active.matches(css) && (!name || label === name)) return true;
if (!active || active === document.body) return 'nothing';
return `${active.tagName.toLowerCase()} "${label.slice(0, 40)}"`;
