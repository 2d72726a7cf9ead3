// What a screen reader says of the element that has the focus: {body: true} while the focus
// rests on the page itself; else its role (its role attribute, else the role its tag carries,
// else null), its name (aria-labelledby, aria-label, a label or its placeholder, else its text),
// and its description (aria-describedby).
const active = document.activeElement;
if (!active || active === document.body || active === document.documentElement) return { body: true };
const text = (element) => (element ? (element.getAttribute('aria-label') || element.textContent || '').trim() : '');
const byIds = (ids) =>
  (ids || '')
    .split(/\s+/)
    .filter(Boolean)
    .map((id) => text(document.getElementById(id)))
    .filter(Boolean)
    .join(' ');
const TAG_ROLES = {
  BUTTON: 'button',
  A: 'link',
  TEXTAREA: 'textbox',
  SELECT: 'combobox',
  TABLE: 'table',
  SUMMARY: 'button',
  IFRAME: 'document',
};
const inputRole = (input) =>
  ({ checkbox: 'checkbox', radio: 'radio', range: 'slider', button: 'button', submit: 'button' })[input.type] ||
  'textbox';
const role =
  active.getAttribute('role') ||
  (active.tagName === 'INPUT' ? inputRole(active) : TAG_ROLES[active.tagName]) ||
  (active.isContentEditable ? 'textbox' : null);
const labelled = active.labels && active.labels.length ? text(active.labels[0]) : '';
const name = (
  byIds(active.getAttribute('aria-labelledby')) ||
  active.getAttribute('aria-label') ||
  labelled ||
  active.getAttribute('placeholder') ||
  active.textContent ||
  ''
)
  .replace(/\s+/g, ' ')
  .trim();
const description = byIds(active.getAttribute('aria-describedby'));
return { body: false, role, name, description };
