// Acts on the task list as a user would, by the labels and texts the list shows.
// arguments: [action, ...values]; answers true when the element was found and used.
const [action, a] = arguments;
const section = (name) => document.querySelector(`section[aria-label="${name}"]`);
switch (action) {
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
