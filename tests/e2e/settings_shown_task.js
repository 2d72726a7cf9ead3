// The task the window shows: the title of the task marked current in the task list (null when
// none is) and the text of the conversation.
const current = document.querySelector('nav[aria-label="任务侧边栏"] li > button[aria-current=page]');
const log = document.querySelector('[role=log]');
return { selected: current ? current.textContent.trim() : null, conversation: log ? log.innerText : '' };
