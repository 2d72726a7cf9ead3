// What the window shows of the flows around the expert page, stop, deletion and notices.
// arguments: [what, value]; answers the state, or null while it does not hold yet.
//   'expert-page':  true while the expert page is on screen
//   'conversation': true once the conversation shows the user message value and no expert page
//   'dialogs':      the accessible names of the open dialogs, once there is at least one
//   'dialogs-are':  true once the open dialogs are exactly those named in value, in order
//   'no-task':      true once no task row is titled value
//   'toasts':       the texts of the toasts shown
const [what, value] = arguments;
const shown = (el) => !!el && el.getClientRects().length > 0 && el.getBoundingClientRect().width > 1;
const dialogNames = () =>
  Array.from(document.querySelectorAll('[role=dialog]')).map((d) => {
    const title = document.getElementById(d.getAttribute('aria-labelledby') || '');
    return d.getAttribute('aria-label') || (title ? title.textContent.trim() : null);
  });
const expertPage = () =>
  Array.from(document.querySelectorAll('p, h1, h2')).find((el) => el.textContent.trim() === '把专业的事，交给对的人');
switch (what) {
  case 'expert-page':
    return shown(expertPage()) ? true : null;
  case 'conversation': {
    const log = document.querySelector('[role=log][aria-label=对话消息]');
    const found = log && Array.from(log.querySelectorAll('[data-message-id]')).some((row) => row.textContent.includes(value));
    return found && shown(log) && !shown(expertPage()) ? true : null;
  }
  case 'dialogs': {
    const names = dialogNames();
    return names.length > 0 ? names : null;
  }
  case 'dialogs-are':
    return JSON.stringify(dialogNames()) === JSON.stringify(value) ? true : null;
  case 'no-task': {
    const nav = document.querySelector('nav[aria-label="任务侧边栏"]');
    const titles = nav ? Array.from(nav.querySelectorAll('li button'), (b) => b.textContent.trim()) : [];
    return nav && !titles.includes(value) ? true : null;
  }
  case 'toasts':
    return Array.from(document.querySelectorAll('[data-testid=toast]')).map((t) => t.textContent.trim());
  default:
    return null;
}
