// Begins noting every text the error line shows from now on (read back in
// window.__velquorAlertsSeen): a fault told for a moment only is still caught.
const seen = [];
window.__velquorAlertsSeen = seen;
const note = () => {
  for (const alert of document.querySelectorAll('main [role=alert]')) {
    const text = alert.innerText.trim();
    if (text && seen[seen.length - 1] !== text) seen.push(text);
  }
};
note();
new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
return true;
