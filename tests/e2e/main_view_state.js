// The main view as a person sees it, once it is as arguments[0] asks (every member given must
// match; `shows` a text the view holds), else null: `banner` whether the expert runtime's
// recovery panel shows, `alert` the error line's text (null when there is none), `stop` whether
// the stop button shows, `idTitles` the task titles that are a fragment of a task id.
const want = arguments[0] || {};
const shown = (element) => !!element && element.getClientRects().length > 0;
const view = document.querySelector('[data-testid=main-view]');
if (!shown(view)) return null;
const alert = document.querySelector('main [role=alert]');
const state = {
  banner: shown(document.querySelector('[aria-label="专家运行时恢复"]')),
  alert: shown(alert) ? alert.innerText.trim() : null,
  stop: Array.from(document.querySelectorAll('button')).some(
    (b) => shown(b) && (b.getAttribute('aria-label') || b.textContent).trim() === '停止生成'),
  idTitles: Array.from(document.querySelectorAll('nav[aria-label="任务侧边栏"] li > button'))
    .map((b) => b.textContent.trim())
    .filter((title) => /[0-9a-f]{8}-[0-9a-f]{3}/.test(title)),
  text: view.innerText,
};
for (const [key, value] of Object.entries(want)) {
  if (key === 'shows') {
    if (!state.text.includes(value)) return null;
  } else if (JSON.stringify(state[key]) !== JSON.stringify(value)) {
    return null;
  }
}
delete state.text;
return state;
