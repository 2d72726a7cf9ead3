// The composer and what the window shows around it, once it is as arguments[0] asks (every
// member given must match), else null: `send` / `stop` whether the send or stop button shows,
// `sendEnabled` whether the send button can be pressed, `alert` the error slot's text (null
// when there is none), `progress` whether a progress indicator shows, `prompt` a text the
// editor holds, `image` whether a staged image shows, `alertReplaced` whether the error slot
// went and came back since engine_failures_watch.js began watching.
const want = arguments[0];
const shown = (element) => element && element.getClientRects().length > 0;
const button = (name) => Array.from(document.querySelectorAll('button')).find(
  (b) => shown(b) && (b.getAttribute('aria-label') || b.textContent).trim() === name);
const send = button('发送');
const alert = document.querySelector('main [role=alert]');
const editor = document.querySelector('[contenteditable=true]');
const state = {
  send: !!send,
  sendEnabled: !!send && !send.disabled,
  stop: !!button('停止生成'),
  alert: shown(alert) ? alert.innerText.trim() : null,
  progress: Array.from(document.querySelectorAll('[data-progress]')).some(shown),
  image: !!document.querySelector('img[src^="data:image/png"]'),
  editor: editor ? editor.textContent : null,
  alertReplaced: !!(window.__velquorAlertWatch && window.__velquorAlertWatch.removed),
};
for (const [key, value] of Object.entries(want)) {
  if (key === 'prompt') {
    if (!state.editor || !state.editor.includes(value)) return null;
  } else if (state[key] !== value) {
    return null;
  }
}
return state;
