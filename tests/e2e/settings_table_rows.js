// The rows of the table labelled arguments[0], each as the trimmed texts of its cells (white
// space inside a cell folded to one blank); null while the table is not there. With a second
// argument: true once some row holds every one of those texts as a cell, else null.
const [label, want] = arguments;
const table = document.querySelector(`table[aria-label="${label}"]`);
if (!table) return null;
const rows = Array.from(table.querySelectorAll('tbody tr')).map((row) =>
  Array.from(row.querySelectorAll('td')).map((cell) => cell.textContent.replace(/\s+/g, ' ').trim()),
);
if (want === undefined) return rows;
return rows.some((cells) => want.every((text) => cells.includes(text))) ? true : null;
