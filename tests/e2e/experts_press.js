// Presses the first menu item, else the first button, whose accessible name (aria-label, else
// its text) is arguments[0]; null until one shows and is enabled. Menu items come first: the
// sidebar's "专家" button shares its name with the composer menu's "专家" entry.
const name = arguments[0];
const named = (selector) =>
  [...document.querySelectorAll(selector)].find(
    (el) => (el.getAttribute("aria-label") || el.textContent.trim()) === name && !el.disabled,
  );
const target = named("[role=menuitem]") ?? named("button");
if (!target) return null;
target.click();
return true;
