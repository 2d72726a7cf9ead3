// True when the element that has the focus matches arguments[0]; else a short description of
// that element (its tag, label and text).
const [css] = arguments;
const active = document.activeElement;
if (active && active !== document.body && active.matches(css)) return true;
if (!active || active === document.body) return 'nothing';
const label = active.getAttribute('aria-label') || active.textContent.trim().slice(0, 40);
return `${active.tagName.toLowerCase()} "${label}"`;
