// How far below the top of the settings page's scrolled view the section headed arguments[0]
// begins, in page pixels (negative when its top is scrolled out above); null while the page or
// the section is not there.
const [title] = arguments;
const content = document.querySelector('[data-testid=settings-content]');
const heading = content && Array.from(content.querySelectorAll('h2')).find((h) => h.textContent.trim() === title);
if (!heading) return null;
let section = heading;
while (section.parentElement && section.parentElement.parentElement !== content) section = section.parentElement;
return Math.round(section.getBoundingClientRect().top - content.getBoundingClientRect().top);
