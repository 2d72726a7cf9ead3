// Reads and acts on the window's paid side as a user would. arguments: [what]
//   'balance':   the balance the open user menu shows, as a number; null while the menu is
//                closed or the balance is not known yet. With a second argument: true once the
//                balance is that number, else null.
//   'buy':       presses "立即购买" on the first plan that offers it; answers the plan's name.
//   'delivered': the credits of "N 积分已到账" in the payment dialog, as a number; null before.
const [what, want] = arguments;
const digits = (text) => Number(text.replace(/[^0-9]/g, ''));
switch (what) {
  case 'balance': {
    const menu = document.querySelector('[role=menu][aria-label=打开用户菜单]');
    // The label reads "积分余额：" to a screen reader (the colon is hidden on screen).
    const label = menu && Array.from(menu.querySelectorAll('span'))
      .find((s) => s.textContent.trim().replace(/：$/, '') === '积分余额');
    const value = label && label.nextElementSibling ? label.nextElementSibling.textContent.trim() : '';
    const balance = /^[0-9]+$/.test(value) ? Number(value) : null;
    if (want === undefined) return balance;
    return balance === want ? true : null;
  }
  case 'buy': {
    for (const card of document.querySelectorAll('article[aria-label]')) {
      const button = Array.from(card.querySelectorAll('button')).find((b) => !b.disabled && b.textContent.trim() === '立即购买');
      if (button) {
        button.click();
        return card.getAttribute('aria-label');
      }
    }
    return null;
  }
  case 'delivered': {
    const dialog = document.querySelector('[role=dialog][aria-label=支付]');
    const line = dialog && Array.from(dialog.querySelectorAll('p')).find((p) => p.textContent.includes('积分已到账'));
    return line ? digits(line.textContent) : null;
  }
  default:
    return null;
}
