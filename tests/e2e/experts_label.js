// The expert names shown above the assistant messages, once arguments[0] is among them.
const names = [...document.querySelectorAll("[data-message-id]")]
  .map((row) => row.querySelector("div > div > span")?.textContent ?? "")
  .filter((text) => text !== "");
return names.includes(arguments[0]) ? names : null;
