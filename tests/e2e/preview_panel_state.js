// The right sidebar beside the preview of a table, once that table shows body rows; null before.
// Answers the sidebar's width and stored width, the text selected in the page, the resize handle's
// x, a height beside the preview's tab strip and two beside the table (its header row and its
// last row number), and what lies on top at each of those points. arguments: [fileName]
const [name] = arguments;
const sidebar = document.querySelector('aside[aria-label="右侧边栏"]');
const panel = document.querySelector(`section[aria-label="预览 ${name}"]`);
const handle = sidebar && sidebar.querySelector('[role=separator][title="拖拽调整宽度，双击恢复默认"]');
const rows = panel ? Array.from(panel.querySelectorAll('[role=rowheader]')) : [];
const header = panel && panel.querySelector('[role=columnheader]');
if (!handle || rows.length === 0 || !header) return null;
const edge = handle.getBoundingClientRect();
const middle = (e) => {
  const r = e.getBoundingClientRect();
  return Math.round(r.top + r.height / 2);
};
const x = Math.round(edge.left + edge.width / 2);
const onTop = (y) => {
  const e = document.elementFromPoint(x, y);
  if (e === handle) return 'handle';
  return e ? `${e.tagName.toLowerCase()}[role=${e.getAttribute('role')}] "${e.textContent.slice(0, 20)}"` : 'nothing';
};
const headerY = middle(header);
const rowY = middle(rows[rows.length - 1]);
return {
  width: sidebar.getBoundingClientRect().width,
  stored: localStorage.getItem('velquor.rightSidebarWidth'),
  selected: String(getSelection()),
  x,
  tabsY: Math.round(edge.top + 20),
  headerY,
  rowY,
  onTopAtHeader: onTop(headerY),
  onTopAtRow: onTop(rowY),
};
