// Whether the task list's sort button shows (its opacity has settled at 1) or not (at 0), once it
// is as arguments[0] asks (true or false), else null.
const button = document.querySelector('button[aria-label=任务分组排序]');
if (!button) return null;
let opacity = 1;
for (let e = button; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
const state = opacity === 1 ? true : opacity === 0 ? false : null;
return state === arguments[0] ? state : null;
