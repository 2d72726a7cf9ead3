// Pastes one small PNG image per name of arguments[0] into the composer's editor, all in one
// paste event whose clipboard holds the files, as several files copied in a file manager arrive.
const editor = document.querySelector('[contenteditable=true]');
if (!editor) return null;
const png = Uint8Array.from(atob(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='), (c) => c.charCodeAt(0));
const data = new DataTransfer();
for (const name of arguments[0]) data.items.add(new File([png], name, { type: 'image/png' }));
editor.focus();
editor.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
return true;
