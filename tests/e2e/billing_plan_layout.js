// How the pricing page's plan cards are laid out, once they are all shown (null before):
//   {prices: [top of each card's price line], buttons: [top of each card's button],
//    lone: ["<plan>: <line>" for every line of a card's text that holds a single character]}
// in page pixels, the cards in page order.
const cards = Array.from(document.querySelectorAll('[data-testid=pricing-page] article[aria-label]'));
if (cards.length === 0) return null;
const prices = [];
const buttons = [];
const lone = [];
for (const card of cards) {
  const price = card.querySelector('[data-plan-price]');
  const button = card.querySelector('button');
  if (!price || !button) return null;
  prices.push(Math.round(price.getBoundingClientRect().top));
  buttons.push(Math.round(button.getBoundingClientRect().top));
  // Every block of text in the card, its characters grouped by the line they stand on.
  const blocks = card.querySelectorAll('h2, p, li, span, button, [data-plan-price]');
  for (const block of blocks) {
    if (block.querySelector('h2, p, li, button')) continue;
    const lines = new Map();
    const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i++) {
        if (/\s/.test(node.data[i])) continue;
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        // A character that begins a line may also give an empty box at the end of the line before.
        const rect = Array.from(range.getClientRects()).find((r) => r.width > 0);
        if (!rect) continue;
        const line = Math.round(rect.top + rect.height / 2);
        const key = Array.from(lines.keys()).find((k) => Math.abs(k - line) < rect.height / 2) ?? line;
        lines.set(key, (lines.get(key) ?? '') + node.data[i]);
      }
    }
    if (lines.size < 2) continue;
    for (const text of lines.values()) {
      if (Array.from(text).length === 1) lone.push(`${card.getAttribute('aria-label')}: ${text} in ${block.textContent.trim()}`);
    }
  }
}
return { prices, buttons, lone };
