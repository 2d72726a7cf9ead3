// The room beside an open preview: the widths of the window, the task list, the conversation
// column, its composer and the right sidebar, the text in the composer's editor and the stored
// sidebar width; null while no preview is shown or the sidebar still slides. arguments: none
const widthOf = (css) => {
  const e = document.querySelector(css);
  return e && e.getClientRects().length > 0 ? Math.round(e.getBoundingClientRect().width) : 0;
};
const aside = document.querySelector('aside[aria-label="右侧边栏"]');
const sidebar = widthOf('aside[aria-label="右侧边栏"]');
// Not yet at the width it slides to.
if (sidebar === 0 || Math.abs(sidebar - parseFloat(aside.style.width)) > 1) return null;
return {
  window: innerWidth,
  // The task list slides in a box of its own, which is as wide as the list takes room.
  taskList: widthOf('div:has(> [aria-label="任务侧边栏"])'),
  column: widthOf('main'),
  composer: widthOf('main [data-testid=composer-box]'),
  sidebar,
  typed: document.querySelector('main [contenteditable=true]')?.textContent ?? null,
  stored: localStorage.getItem('velquor.rightSidebarWidth'),
};
