// The choices of the open sort menu as a person reads them: each one's text, whether it is
// announced as checked, and whether a mark is drawn in it (a shown picture beside its text);
// null while the menu is not open.
const menu = document.querySelector('[role=menu][aria-label=任务分组排序]');
if (!menu) return null;
return [...menu.querySelectorAll('[role=menuitemradio]')].map((item) => {
  const marks = [...item.querySelectorAll('svg')].filter((mark) => {
    const r = mark.getBoundingClientRect();
    const style = getComputedStyle(mark);
    return r.width > 0 && r.height > 0 && style.visibility !== 'hidden' && Number(style.opacity) > 0;
  });
  return { text: item.textContent.trim(), checked: item.getAttribute('aria-checked') === 'true', marked: marks.length > 0 };
});
