// Notes the longest time between two frames of the page from now on, in milliseconds.
window.__longestFrame = 0;
let last = performance.now();
const tick = (now) => {
  window.__longestFrame = Math.max(window.__longestFrame, now - last);
  last = now;
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
return true;
