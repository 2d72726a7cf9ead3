// The task list as the user sees it: group names with their task titles and status texts.
const groups = Array.from(document.querySelectorAll('nav[aria-label="任务侧边栏"] section')).map((section) => ({
  name: section.getAttribute('aria-label'),
  tasks: Array.from(section.querySelectorAll('li > button')).map((b) => b.textContent.trim()),
  status: (section.querySelector('p') || { textContent: '' }).textContent.trim(),
  newTaskLabel: (section.querySelector('button[aria-label^="在工作区"]') || { getAttribute: () => '' }).getAttribute('aria-label'),
}));
return { groups, deletions: localStorage.getItem('velquor.workspace-deletions.v1') };
