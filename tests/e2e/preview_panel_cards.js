// The output cards of the conversation as a person sees them: for each, the file's name, the name
// the card shows, the card's width, and whether the name lies above the "打开方式" menu (stacked)
// or beside it. null while there are fewer cards than arguments[0].
const [least] = arguments;
const cards = Array.from(document.querySelectorAll('button[aria-label^="预览 "]'))
  .filter((button) => button.closest('section[aria-label^="预览 "]') === null && button.getClientRects().length > 0)
  .map((button) => {
    const card = button.parentElement;
    const menu = Array.from(card.querySelectorAll('button')).find((b) => b.textContent.trim() === '打开方式');
    const name = button.getBoundingClientRect();
    const trigger = menu ? menu.getBoundingClientRect() : null;
    const shown = button.querySelector('span[title]');
    return {
      name: button.getAttribute('aria-label').slice('预览 '.length),
      shown: shown ? shown.textContent : '',
      cardWidth: Math.round(card.getBoundingClientRect().width),
      stacked: trigger !== null && name.bottom <= trigger.top + 0.5,
      menuInCard: trigger !== null && trigger.right <= card.getBoundingClientRect().right + 0.5,
    };
  });
return cards.length >= least ? cards : null;
