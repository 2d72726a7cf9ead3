// The formatted reply as the user sees it once it has rendered and no progress indicator runs
// any more; null before that.
const view = document.querySelector("[data-testid=main-view]");
if (!view) return null;
const heading = [...view.querySelectorAll("h2")].find((h) => h.textContent.trim() === "整理结果");
const code = [...view.querySelectorAll("pre code")].find((c) => c.textContent.includes("def total"));
// The highlighter loads on first use: the block shows plain first, then coloured.
if (!heading || !code || !code.querySelector("span") || view.querySelector("[data-progress]")) return null;
// A highlighted block colours its tokens: count the colours its text is drawn in.
const colours = new Set([...code.querySelectorAll("span")].map((s) => getComputedStyle(s).color));
const message = heading.closest("[data-message-id]");
return {
  strong: [...message.querySelectorAll("strong")].map((s) => s.textContent),
  items: [...message.querySelectorAll("li")].map((li) => li.textContent.trim()),
  code: code.textContent,
  colours: colours.size,
  copyCode: !!message.querySelector("button[aria-label='复制代码']"),
  progressSeen: window.__progressSeen === true,
};
