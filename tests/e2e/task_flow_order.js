// Where the decided approval card stands against the user's prompt. arguments: [prompt text]
// Answers null until both show (the prompt's bubble and an approved card), else {promptTop,
// cardTop, below}: the two rectangles' tops in the page and whether the card comes after the
// prompt in the conversation.
const [prompt] = arguments;
const bubble = Array.from(document.querySelectorAll('[data-testid=user-bubble-text]')).find((b) =>
  b.textContent.includes(prompt),
);
const card = document.querySelector('[role=group][aria-label=需要你的确认][data-status=approved]');
if (!bubble || !card) return null;
const follows = (bubble.compareDocumentPosition(card) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
return {
  promptTop: Math.round(bubble.getBoundingClientRect().top),
  cardTop: Math.round(card.getBoundingClientRect().top),
  below: follows,
};
