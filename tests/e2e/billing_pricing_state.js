// The pricing page as a person reads it, once its three plans show: each plan card's text by the
// plan's name, the quiet note above the plans (null when there is none) and whether the page says
// the plans could not be loaded. Null while the page or its plans are not there. With the
// argument 'note': null until the note shows.
const [want] = arguments;
const page = document.querySelector('[data-testid=pricing-page]');
if (!page) return null;
const cards = {};
for (const card of page.querySelectorAll('article[aria-label]')) {
  cards[card.getAttribute('aria-label')] = card.innerText.replace(/\s+/g, ' ').trim();
}
if (Object.keys(cards).length < 3) return null;
const status = Array.from(page.querySelectorAll('[role=status]')).find((s) => !s.textContent.includes('正在加载'));
const note = status ? status.textContent.trim() : null;
if (want === 'note' && note === null) return null;
return { cards, note, failed: page.innerText.includes('套餐信息加载失败') };
