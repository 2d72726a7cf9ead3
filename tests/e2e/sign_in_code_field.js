// The code field of the sign-in form as a person sees it, once it shows a message: the typed
// code, whether the code shows whole in its input and how wide the input is drawn, the message
// and whether it shows whole inside the field's box; null while the field shows no message.
const label = Array.from(document.querySelectorAll('label')).find((l) => l.textContent.trim() === '验证码');
const input = label && document.getElementById(label.htmlFor);
if (!input) return null;
const box = input.parentElement;
const alert = box.querySelector('[role=alert]');
if (!alert) return null;
const b = box.getBoundingClientRect();
const a = alert.getBoundingClientRect();
const inside = a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
return {
  code: input.value,
  codeWhole: input.scrollWidth <= input.clientWidth + 0.5,
  inputWidth: Math.round(input.getBoundingClientRect().width),
  message: alert.textContent.trim(),
  messageWhole: inside && alert.scrollWidth <= alert.clientWidth + 0.5 && alert.scrollHeight <= alert.clientHeight + 0.5,
};
