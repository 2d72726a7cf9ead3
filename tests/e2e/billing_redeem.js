// Reads the redemption dialog ("积分兑换") as a person sees it. Answers null while it is not open,
// else {code, fieldDisabled, submit, alert, success}: the field's text and whether it is disabled,
// the submit button's text (none in the success view), the text beside the field (null when
// none) and the success view's "… 积分已到账" line (null in the form).
const dialog = document.querySelector('[role=dialog][aria-label=积分兑换]');
if (!dialog) return null;
const field = dialog.querySelector('input');
const submit = dialog.querySelector('button[type=submit]');
const alert = dialog.querySelector('[role=alert]');
const success = Array.from(dialog.querySelectorAll('p')).find((p) => p.textContent.includes('积分已到账'));
return {
  code: field ? field.value : null,
  fieldDisabled: field ? field.disabled : null,
  submit: submit ? submit.textContent.trim() : null,
  alert: alert ? alert.textContent.trim() : null,
  success: success ? success.textContent.trim() : null,
};
