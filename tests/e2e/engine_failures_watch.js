// Begins noting whether the error slot is taken away (a send clears it before it starts).
const watch = { removed: false };
window.__velquorAlertWatch = watch;
new MutationObserver((changes) => {
  for (const change of changes) {
    for (const node of change.removedNodes) {
      if (node.nodeType === 1 && (node.matches('[role=alert]') || node.querySelector('[role=alert]'))) watch.removed = true;
    }
  }
}).observe(document.body, { childList: true, subtree: true });
return true;
