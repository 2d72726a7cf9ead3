// The key caps the quick-wake shortcut box shows ("Ctrl+Alt+K"), its placeholder text when it
// has none, with whether it is recording; null while the box is not shown.
const box = document.querySelector('button[aria-label=快捷唤醒快捷键]');
if (!box) return null;
const caps = Array.from(box.querySelectorAll('kbd')).map((k) => k.textContent.trim());
return { shown: caps.length ? caps.join('+') : box.textContent.trim(), recording: box.getAttribute('aria-pressed') === 'true' };
