// The waiting questionnaire as a person reads it, else null: its position ("1 / 2"), the
// question shown and the options chosen (whatever control shows an option: a pressed button,
// a checked radio or checkbox).
const form = document.querySelector('[aria-label=问卷]');
if (!form || form.getClientRects().length === 0) return null;
const position = Array.from(form.querySelectorAll('span')).map((s) => s.textContent.trim())
  .find((t) => /^\d+ \/ \d+$/.test(t)) || null;
const question = Array.from(form.querySelectorAll('p')).map((p) => p.textContent.trim())
  .find((t) => /^\d+\. /.test(t)) || null;
const isChosen = (e) => e.getAttribute('aria-pressed') === 'true' || e.getAttribute('aria-checked') === 'true' ||
  e.checked === true;
const chosen = Array.from(form.querySelectorAll('[aria-pressed], [role=radio], [role=checkbox], input'))
  .filter(isChosen).map((e) => (e.closest('label') || e).textContent.trim());
return { position, question, chosen };
