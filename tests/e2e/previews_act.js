// Acts on output-file cards and preview panels as a user would.
// arguments: [action, fileName, item]; answers true when the element was found and used.
const [action, name, item] = arguments;
const card = Array.from(document.querySelectorAll('button[aria-label]')).find(
  (b) => b.getAttribute('aria-label') === `预览 ${name}` && b.closest('section[aria-label^="预览 "]') === null,
);
switch (action) {
  case 'open-card':
    if (!card) {
      // A card far from the conversation's view is not drawn: the person scrolls to its place.
      const place = Array.from(document.querySelectorAll('[role=log] [data-output-card]')).find(
        (p) => p.textContent.trim() === name,
      );
      if (place) place.scrollIntoView({ block: 'center' });
      return null;
    }
    card.click();
    return true;
  case 'click-frame-link': {
    const frame = document.querySelector(`iframe[title="HTML 预览：${name}"]`);
    const link = frame && frame.contentDocument && frame.contentDocument.getElementById(item);
    if (!link) return null;
    link.click();
    return true;
  }
}
return null;
