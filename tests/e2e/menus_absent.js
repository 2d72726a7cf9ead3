// True once nothing on the page matches the CSS selector arguments[0]; else null.
const [css] = arguments;
return document.querySelector(css) ? null : true;
