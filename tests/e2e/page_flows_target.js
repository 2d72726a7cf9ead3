// Finds what a person would press, by what it shows; the test presses it with WebDriver.
// arguments: [kind, name]
//   'button':    the enabled, shown menu item or button whose accessible name (aria-label, else
//                its text) is name; menu items first, then the buttons of an open dialog
//   'task':      the task row titled name in the task sidebar
//   'task-more': that row's more-actions button, once the pointer over the row shows it
// Answers the element, or null while there is none. It only reads the page.
const [kind, name] = arguments;
const shown = (el) => el.getClientRects().length > 0 && el.getBoundingClientRect().width > 1;
const rowOf = (title) =>
  Array.from(document.querySelectorAll('nav[aria-label="任务侧边栏"] li')).find((li) => {
    const button = li.querySelector('button');
    return button && button.textContent.trim() === title;
  });
if (kind === 'task') {
  const row = rowOf(name);
  return row ? row.querySelector('button') : null;
}
if (kind === 'task-more') {
  const row = rowOf(name);
  const more = row && row.querySelector('button[aria-label="更多操作"]');
  return more && shown(more) ? more : null;
}
const enabled = (el) => !el.disabled && el.getAttribute('aria-disabled') !== 'true';
const named = (selector) =>
  Array.from(document.querySelectorAll(selector)).find(
    (el) => (el.getAttribute('aria-label') || el.textContent.trim()) === name && enabled(el) && shown(el),
  );
return named('[role=menuitem]') ?? named('[role=dialog] button') ?? named('button') ?? null;
