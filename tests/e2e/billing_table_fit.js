// How the bill's table fits its card once it lists `arguments[0]` orders: the texts of the cells
// (heads included) that do not show whole, whether the card scrolls sideways, whether every
// row's status lies inside the card's visible width, and the statuses. Null before.
const [rows] = arguments;
const table = document.querySelector('table[aria-label=账单]');
if (!table) return null;
const body = Array.from(table.querySelectorAll('tbody tr')).filter((row) => row.cells.length === 6);
if (body.length < rows) return null;
const scroller = table.closest('[data-testid=billing-scroller]');
const card = scroller.getBoundingClientRect();
const cut = [];
for (const row of [table.tHead.rows[0], ...body]) {
  for (const cell of row.cells) if (cell.scrollWidth > cell.clientWidth + 0.5) cut.push(cell.textContent.trim());
}
const inside = (cell) => {
  const r = cell.getBoundingClientRect();
  return r.left >= card.left - 0.5 && r.right <= card.right + 0.5;
};
return {
  cut,
  sideways: scroller.scrollWidth > scroller.clientWidth + 0.5,
  statusShown: body.every((row) => inside(row.cells[5])) && inside(table.tHead.rows[0].cells[5]),
  statuses: body.map((row) => row.cells[5].textContent.trim()),
};
