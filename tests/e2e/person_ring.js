// True when the element that has the focus draws the page's focus ring (a solid outline two
// pixels wide); else what it draws instead.
const active = document.activeElement;
if (!active || active === document.body) return 'nothing has the focus';
const style = getComputedStyle(active);
if (style.outlineStyle === 'solid' && style.outlineWidth === '2px') return true;
return `${active.tagName.toLowerCase()} "${active.getAttribute('aria-label') || active.textContent.trim().slice(0, 40)}": ${style.outlineStyle} ${style.outlineWidth}`;
