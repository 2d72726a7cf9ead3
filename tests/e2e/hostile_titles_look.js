// What the window shows of a task whose title, command and plan step hold direction controls and
// control characters: the selected row of the task list, the title bar, the labels of the command
// steps and the plan's steps (the plan opened first). null until a command step shows.
const row = document.querySelector('nav[aria-label=任务侧边栏] li button[aria-current=page]');
const bar = document.querySelector('[data-testid=session-title-bar] h1');
const log = document.querySelector('[role=log]');
const commands = log ? Array.from(log.querySelectorAll('span')).map((s) => s.textContent)
  .filter((t) => t.startsWith('已执行命令')) : [];
if (commands.length === 0) return null;
const plan = Array.from(document.querySelectorAll('section li span')).map((s) => s.textContent);
return { row: row?.textContent ?? null, bar: bar?.textContent ?? null, commands, plan };
