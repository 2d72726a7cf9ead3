// Acts on output-file cards and preview panels as a user would.
// arguments: [action, fileName, item]; answers true when the element was found and used.
const [action, name, item] = arguments;
const card = Array.from(document.querySelectorAll('button[aria-label]')).find(
  (b) => b.getAttribute('aria-label') === `预览 ${name}` && b.closest('section[aria-label^="预览 "]') === null,
);
switch (action) {
  case 'open-card':
    if (!card) return null;
    card.click();
    return true;
  case 'open-with': {
    // Opens the card's menu, then chooses the application once the list has loaded.
    const holder = card && card.parentElement;
    const trigger = holder && holder.querySelector('button[aria-haspopup="menu"]');
    if (!trigger) return null;
    let menu = holder.querySelector('[role=menu]');
    if (!menu) {
      trigger.click();
      return null;
    }
    const choice = Array.from(menu.querySelectorAll('[role=menuitem]')).find((m) => m.textContent.trim() === item);
    if (!choice) return null;
    choice.click();
    return true;
  }
  case 'click-frame-link': {
    const frame = document.querySelector(`iframe[title="HTML 预览：${name}"]`);
    const link = frame && frame.contentDocument && frame.contentDocument.getElementById(item);
    if (!link) return null;
    link.click();
    return true;
  }
}
return null;
