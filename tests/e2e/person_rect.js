// The rectangle of the last shown element matching arguments[0] (the one opened last) and the
// window's size, all in CSS pixels; null while there is none.
const [css] = arguments;
const shown = Array.from(document.querySelectorAll(css)).filter((e) => e.getClientRects().length > 0);
if (!shown.length) return null;
const r = shown[shown.length - 1].getBoundingClientRect();
return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: innerWidth, height: innerHeight };
