// The preview tab strip as a person sees it: for each tab its name, whether it is selected, the
// width its name is given, whether the tab lies wholly inside the strip's visible part, whether
// it shows only in part, whether its start (its icon, then its name) lies in view, whether it
// reaches beyond the strip's right edge and how much of its name shows; and the height of the scroll bar the strip shows. null while there is no strip, fewer tabs than
// arguments[0], or while the tab named arguments[1] (when given) is not the selected one.
const [least, selected] = arguments;
const strip = document.querySelector('[role=tablist][aria-label="预览"]');
if (!strip || strip.getClientRects().length === 0) return null;
const view = strip.getBoundingClientRect();
const right = view.left + strip.clientWidth;
const tabs = Array.from(strip.querySelectorAll('[role=tab]')).map((tab) => {
  const box = tab.parentElement.getBoundingClientRect();
  const name = tab.querySelector('span');
  const named = name ? name.getBoundingClientRect() : box;
  const inView =
    box.left >= view.left - 0.5 &&
    box.right <= right + 0.5 &&
    box.top >= view.top - 0.5 &&
    box.bottom <= view.top + strip.clientHeight + 0.5;
  return {
    name: tab.textContent.trim(),
    selected: tab.getAttribute('aria-selected') === 'true',
    nameWidth: name ? name.getBoundingClientRect().width : 0,
    inView,
    inPart: !inView && box.right > view.left + 0.5 && box.left < right - 0.5,
    startInView: box.left >= view.left - 0.5 && box.left < right - 0.5,
    after: box.right > right + 0.5,
    nameShown: Math.max(0, Math.min(named.right, right) - Math.max(named.left, view.left)),
  };
});
if (tabs.length < least) return null;
if (selected && !tabs.some((tab) => tab.name === selected && tab.selected)) return null;
return { tabs, scrollbar: strip.offsetHeight - strip.clientHeight, overflowing: strip.scrollWidth > strip.clientWidth };
