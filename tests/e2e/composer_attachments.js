// The composer's staged attachments as a person sees them, once they are as arguments[0] asks
// (every member given must match), else null: `images` and `files`, the names on the chips'
// remove buttons; `alert`, a text the page's error banner holds; `toasts`, the toasts shown;
// `reply`, a text the conversation holds.
const want = arguments[0];
const shown = (e) => !!e && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
const names = (prefix) =>
  Array.from(document.querySelectorAll(`button[aria-label^="${prefix}"]`))
    .filter((b) => shown(b) && !b.closest('[role=log]'))
    .map((b) => b.getAttribute('aria-label').slice(prefix.length));
const alert = document.querySelector('main [role=alert]');
const log = document.querySelector('[role=log]');
const state = {
  images: names('移除图片 '),
  files: names('移除文件 '),
  alert: shown(alert) ? alert.innerText.trim() : null,
  toasts: Array.from(document.querySelectorAll('[data-testid=toast]')).map((t) => t.innerText.trim()),
  log: log ? log.innerText : '',
};
for (const [key, value] of Object.entries(want)) {
  if (key === 'alert' || key === 'reply') {
    const text = key === 'alert' ? state.alert : state.log;
    if (!text || !text.includes(value)) return null;
  } else if (JSON.stringify(state[key]) !== JSON.stringify(value)) {
    return null;
  }
}
return state;
