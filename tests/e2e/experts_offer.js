// The open expert offer card as the user sees it: its label, the expert it offers and the
// countdown of its left button; null while none shows.
const card = document.querySelector("section[aria-label='专家切换'], section[aria-label='专家推荐']");
if (!card) return null;
const buttons = [...card.querySelectorAll("button")].map((b) => b.textContent.trim());
return { label: card.getAttribute("aria-label"), text: card.textContent, buttons };
