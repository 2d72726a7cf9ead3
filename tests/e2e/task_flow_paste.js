// Pastes a small PNG image into the composer's editor through a synthetic paste event whose
// clipboard holds the file, as a screenshot pasted from the system clipboard arrives.
const editor = document.querySelector('[contenteditable=true]');
if (!editor) return null;
const png = Uint8Array.from(atob(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='), (c) => c.charCodeAt(0));
const data = new DataTransfer();
data.items.add(new File([png], 'pasted.png', { type: 'image/png' }));
editor.focus();
editor.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
return true;
