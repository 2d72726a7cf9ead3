// Tries every way page content could leave the page for `args.target`: a new window, a
// link with and without a target, a form, and an assignment of the location. Answers
// what window.open gave back.
const out = { opened: String(window.open(args.target + "/opened")) };
document.body.insertAdjacentHTML(
  "beforeend",
  `<a id="blank" href="${args.target}/blank" target="_blank">blank</a>` +
    `<a id="self" href="${args.target}/self">self</a>` +
    `<form id="form" method="get" action="${args.target}/form"><input name="q" value="1"></form>`,
);
document.getElementById("blank").click();
document.getElementById("self").click();
document.getElementById("form").submit();
setTimeout(() => {
  window.location.href = args.target + "/location";
}, 50);
return out;
