// Where the composer's parts lie in the window, in CSS pixels ({left, top, right, bottom}, null
// for what is not shown): its box, the "+" trigger, the menu opened last, the "@" list, the
// caret, the editor and its placeholder, the chosen expert's badge; with the window's size and
// what has the focus (its accessible name or text). `listAtCaret` tells whether the "@" list
// lies inside the window, 8 px above the caret and 12 px to its left (or slid in from the
// window's edge). Answers once every member of arguments[0] (when given) matches, else null.
const shown = (e) => !!e && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
const last = (css) => Array.from(document.querySelectorAll(css)).filter(shown).pop() || null;
const rect = (e) => {
  if (!shown(e)) return null;
  const r = e.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
};
const editor = last('[role=textbox][aria-label="Velquor会在你电脑里自动查找并完成，@引用附件"]');
const selection = getSelection();
const range = selection && selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
const caret = range && editor && editor.contains(range.startContainer) ? range.getBoundingClientRect() : null;
const badge = last('[data-testid=composer-box] button[aria-label^="移除所选专家："]');
const active = document.activeElement;
const state = {
  width: innerWidth,
  height: innerHeight,
  box: rect(last('[data-testid=composer-box]')),
  trigger: rect(last('button[aria-label="添加文件或选择专家"]')),
  menu: rect(last('[role=menu]')),
  list: rect(last('[role=listbox]')),
  listText: shown(last('[role=listbox]')) ? last('[role=listbox]').innerText.trim() : null,
  caret: caret && (caret.width || caret.height || caret.left || caret.top)
    ? { left: caret.left, top: caret.top, right: caret.right, bottom: caret.bottom } : null,
  editor: rect(editor),
  placeholder: rect(editor && editor.parentElement.querySelector('[aria-hidden=true]')),
  badge: rect(badge),
  focus: !active || active === document.body ? null : active.getAttribute('aria-label') || active.textContent.trim(),
};
const near = (a, b) => Math.abs(a - b) <= 2;
const { list, caret: at } = state;
state.listAtCaret = !list ? null : !!at && list.left >= 0 && list.top >= 0 && list.right <= innerWidth &&
  list.bottom <= innerHeight && near(list.bottom, at.top - 8) &&
  (near(list.left, at.left - 12) || near(list.right, innerWidth - 8) || near(list.left, 8));
for (const [key, value] of Object.entries(arguments[0] || {}))
  if (JSON.stringify(state[key]) !== JSON.stringify(value)) return null;
return state;
