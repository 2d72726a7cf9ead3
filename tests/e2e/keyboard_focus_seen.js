// Where the keyboard focus is, as a person would find it: {body: true} while it rests on the
// page itself; else the focused element's tag and accessible name (aria-label, else its text),
// and `seen`: whether the element lies in the window with something of its own at its middle
// (document.elementFromPoint finds it or a part of it there, not a cover laid over it), and
// `editable`: whether typing goes into it.
const active = document.activeElement;
if (!active || active === document.body || active === document.documentElement) return { body: true };
const name = (active.getAttribute('aria-label') || active.textContent || '').trim().slice(0, 40);
const r = active.getBoundingClientRect();
let seen = false;
if (r.width > 0 && r.height > 0 && r.right > 0 && r.bottom > 0 && r.left < innerWidth && r.top < innerHeight) {
  const x = Math.min(Math.max((Math.max(r.left, 0) + Math.min(r.right, innerWidth)) / 2, 0), innerWidth - 1);
  const y = Math.min(Math.max((Math.max(r.top, 0) + Math.min(r.bottom, innerHeight)) / 2, 0), innerHeight - 1);
  const hit = document.elementFromPoint(x, y);
  seen = !!hit && (hit === active || active.contains(hit));
}
const editable = active.isContentEditable || active.matches('input, textarea');
return { body: false, tag: active.tagName.toLowerCase(), name, seen, editable };
