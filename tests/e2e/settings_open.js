// Opens the settings from the user menu: chooses "设置" when the menu is open, else opens the
// menu. Answers true once chosen, null until then.
const item = Array.from(document.querySelectorAll('[role=menuitem]')).find((e) => e.textContent.trim() === '设置');
if (item) {
  item.click();
  return true;
}
const trigger = document.querySelector('button[aria-label=打开用户菜单]');
if (trigger && trigger.getAttribute('aria-expanded') !== 'true') trigger.click();
return null;
