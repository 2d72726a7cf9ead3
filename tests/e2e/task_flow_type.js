// Types arguments[0] into the composer's editor as a keyboard would (beforeinput and input).
const editor = document.querySelector('[contenteditable=true]');
if (!editor) return null;
editor.focus();
document.execCommand('insertText', false, arguments[0]);
return editor.textContent.includes(arguments[0]) ? true : null;
