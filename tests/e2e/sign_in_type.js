// Types text into the input labelled arguments[0] the way the page's input handler sees it.
const [label, text] = arguments;
const field = Array.from(document.querySelectorAll('label')).find((l) => l.textContent.trim() === label);
const input = field && document.getElementById(field.htmlFor);
if (!input) return false;
input.focus();
input.value = text;
input.dispatchEvent(new Event('input', { bubbles: true }));
return true;
