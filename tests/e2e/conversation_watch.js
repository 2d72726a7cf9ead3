// Notes every progress indicator (role "status") that shows in the main view from now on.
window.__progressSeen = false;
const seen = () => {
  if (document.querySelector("[data-testid=main-view] [data-progress]")) window.__progressSeen = true;
};
new MutationObserver(seen).observe(document.body, { childList: true, subtree: true });
seen();
return true;
