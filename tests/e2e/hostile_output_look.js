// What the shown reply makes of hostile output: its links, its output cards and the approval
// card's reason (its box against the card's). null until the approval card shows.
const card = document.querySelector('[role=group][aria-label="需要你的确认"]');
const labels = Array.from(document.querySelectorAll('button[aria-label]'))
  .map((b) => b.getAttribute('aria-label'))
  .filter((l) => l.startsWith('预览 ') || l.startsWith('打开文件夹 '));
if (!card) return null;
const reason = Array.from(card.querySelectorAll('p')).find((p) => p.textContent.startsWith('Reason:'));
if (!reason) return null;
reason.scrollIntoView({ block: 'center' });
const box = card.getBoundingClientRect();
const text = reason.getBoundingClientRect();
const reply = document.querySelector('[data-markdown]');
return {
  labels,
  links: reply ? Array.from(reply.querySelectorAll('a')).map((a) => a.textContent) : null,
  plain: reply ? reply.textContent.includes('本程序链接') && reply.textContent.includes('脚本链接') : false,
  reasonInside: text.left >= box.left - 0.5 && text.right <= box.right + 0.5 && reason.scrollWidth <= reason.clientWidth + 1,
  cardInWindow: box.right <= window.innerWidth + 0.5,
  escaped: reason.textContent.includes('\\x1b[2J') && !reason.textContent.includes('\u001b'),
};
