// Fills the field matching the CSS selector arguments[0] with arguments[1] the way the page's
// input handler sees typing. Answers true, or null while there is no such field.
const [css, text] = arguments;
const input = document.querySelector(css);
if (!input) return null;
input.focus();
input.value = text;
input.dispatchEvent(new Event('input', { bubbles: true }));
return true;
