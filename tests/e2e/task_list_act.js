// Acts on the task list as a user would, by the labels and texts the list shows.
// arguments: [action, ...values]; answers true when the element was found and used.
const [action, a, b] = arguments;
const byText = (selector, text) => Array.from(document.querySelectorAll(selector)).find((e) => e.textContent.trim() === text);
const section = (name) => document.querySelector(`section[aria-label="${name}"]`);
const rowOf = (title) => Array.from(document.querySelectorAll('nav[aria-label="任务侧边栏"] li')).find((li) => {
  const button = li.querySelector('button');
  return button && button.textContent.trim() === title;
});
// Opens a more-actions menu and chooses the item with the given text.
const choose = (more, text) => {
  if (!more) return false;
  more.click();
  const item = byText('[role=menu] [role=menuitem]', text);
  if (!item) return false;
  item.click();
  return true;
};
switch (action) {
  case 'row-menu': {
    // a: task title, b: menu item
    const row = rowOf(a);
    return choose(row && row.querySelector('button[aria-label="更多操作"]'), b);
  }
  case 'group-menu':
    // a: group name, b: menu item
    return choose(document.querySelector(`button[aria-label="工作区 ${a} 更多操作"]`), b);
  case 'dialog-button': {
    const dialog = document.querySelector('[role=dialog]');
    const button = dialog && byText('button', a);
    if (!button) return false;
    button.click();
    return true;
  }
  case 'rename-type': {
    const input = document.querySelector('[data-testid=rename-input] input, input[data-testid=rename-input]');
    if (!input) return false;
    input.focus();
    input.value = a;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  }
  case 'focus-group': {
    const s = section(a);
    if (!s) return false;
    s.dispatchEvent(new FocusEvent('focusin', { bubbles: true }));
    s.dispatchEvent(new PointerEvent('pointerenter'));
    return true;
  }
  default:
    return false;
}
