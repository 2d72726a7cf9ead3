// Answers true when the page shows the text arguments[0] (optionally inside arguments[1]), else null.
const [text, within] = arguments;
const root = within ? document.querySelector(within) : document.body;
return root && root.innerText.includes(text) ? true : null;
