// The composer and what the window shows around it, once it is as arguments[0] asks (every
// member given must match), else null. `prompt` is a text the editor holds; `inView` lists
// what lies wholly inside the window: "editor", "line" (the line under the session composer's
// box), "preview <name>" (a file's preview panel); `lineBelow` whether that line lies under
// the editor; `list` the text the "@" list shows (null while it is closed); `said` a text the
// conversation shows.
const want = arguments[0];
const label = 'Velquor会在你电脑里自动查找并完成，@引用附件';
const shown = (e) => !!e && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
const inside = (e) => {
  if (!shown(e)) return false;
  const r = e.getBoundingClientRect();
  return r.width > 0 && r.left >= -0.5 && r.top >= -0.5 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5;
};
const editor = Array.from(document.querySelectorAll(`[role=textbox][aria-label="${label}"]`)).filter(shown).pop();
const line = Array.from(document.querySelectorAll('main *')).find(
  (e) => e.children.length === 0 && e.textContent.trim() === '内容由AI生成，请注意核查');
const placeholder = editor && editor.parentElement.querySelector('[aria-hidden=true]');
const send = Array.from(document.querySelectorAll('button')).find(
  (b) => shown(b) && (b.getAttribute('aria-label') || b.textContent).trim() === '发送');
const alert = document.querySelector('main [role=alert]');
const list = Array.from(document.querySelectorAll('[role=listbox]')).filter(shown).pop();
const log = document.querySelector('[role=log]');
const inView = [];
if (inside(editor)) inView.push('editor');
if (inside(line)) inView.push('line');
for (const panel of document.querySelectorAll('section[aria-label^="预览 "]'))
  if (inside(panel)) inView.push(panel.getAttribute('aria-label'));
const state = {
  editor: editor ? editor.textContent : null,
  chips: editor ? editor.querySelectorAll('[data-occurrence-id]').length : 0,
  options: Array.from(document.querySelectorAll('[role=option]')).filter(shown).length,
  placeholder: shown(placeholder) && placeholder.textContent.trim() === label,
  oneRow: !!editor && editor.getBoundingClientRect().height <= 24.5,
  send: !!send,
  sendEnabled: !!send && !send.disabled,
  alert: shown(alert) ? alert.innerText.trim() : null,
  list: list ? list.innerText.trim() : null,
  inView,
  lineBelow: shown(line) && !!editor && line.getBoundingClientRect().top >= editor.getBoundingClientRect().bottom,
};
for (const [key, value] of Object.entries(want)) {
  if (key === 'prompt') {
    if (!state.editor || !state.editor.includes(value)) return null;
  } else if (key === 'said') {
    if (!shown(log) || !log.innerText.includes(value)) return null;
  } else if (key === 'inView') {
    if (!value.every((v) => state.inView.includes(v))) return null;
  } else if (JSON.stringify(state[key]) !== JSON.stringify(value)) {
    return null;
  }
}
return state;
