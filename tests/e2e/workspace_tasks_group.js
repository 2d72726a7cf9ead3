// Answers true once the task list's group named arguments[0] shows exactly the task titles
// arguments[1], in that order; else null. A collapsed task sidebar is opened first, as a user
// would to look at the list.
const [name, titles] = arguments;
const nav = document.querySelector('nav[aria-label="任务侧边栏"]');
if (!nav) {
  const expand = document.querySelector('button[aria-label="展开侧边栏"]');
  if (expand) expand.click();
  return null;
}
const section = nav.querySelector(`section[aria-label="${name}"]`);
if (!section) return null;
const shown = Array.from(section.querySelectorAll('li > button')).map((b) => b.textContent.trim());
return JSON.stringify(shown) === JSON.stringify(titles) ? true : null;
