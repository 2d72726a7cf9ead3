// When the control that has the focus goes away (removed with its row, tab or chip, hidden with
// its view, or made inert under a cover) the web view leaves the focus on the page's body: a
// screen reader falls silent and the next Tab starts again at the top of the window. The keeper
// puts the focus where the person goes on instead: on the most recent control they used that is
// still there, else on the nearest control beside one that went away (the next first). Menus,
// dialogs and lists hand the focus back themselves, so their own controls are never a landing.
// A focus the person left on purpose (a press on empty space, another program) is left alone:
// the keeper acts only when the control that had the focus can no longer hold it.

const CONTROLS =
  "button, a[href], input:not([type=hidden]), textarea, select, [contenteditable=true], [tabindex]:not([tabindex='-1'])";
const SURFACES = "[role=menu], [role=dialog], [role=alertdialog], [role=listbox]";
/** How many controls the keeper remembers, and how many on each side of one. */
const HISTORY = 8;
const NEIGHBOURS = 8;

interface Visit {
  element: HTMLElement;
  /** The controls near it in Tab order, the most closely related first: those in the
   * innermost shared container (the same list, tab strip, composer), then the nearest, the
   * next before the previous. */
  neighbours: HTMLElement[];
}

/** Whether `element` can hold the focus now: on the page, drawn, enabled and not inert. */
export function canHoldFocus(element: Element): element is HTMLElement {
  if (!(element instanceof HTMLElement) || !element.isConnected) return false;
  if (element.closest("[inert]") || (element as HTMLButtonElement).disabled) return false;
  if (element.getClientRects().length === 0 && !isLaidOutInTests(element)) return false;
  return getComputedStyle(element).visibility !== "hidden";
}

// jsdom lays nothing out: there an element counts as drawn unless it or a parent is hidden.
function isLaidOutInTests(element: HTMLElement): boolean {
  return typeof navigator !== "undefined" && /jsdom/.test(navigator.userAgent) && !element.closest("[hidden]");
}

function controlsInOrder(doc: Document): HTMLElement[] {
  return Array.from(doc.querySelectorAll<HTMLElement>(CONTROLS)).filter(
    (element) => element.tabIndex >= 0 && !element.closest(SURFACES),
  );
}

/** Starts keeping the focus of `doc`; answers the operation that stops it. */
export function keepFocus(doc: Document = document): () => void {
  const visits: Visit[] = [];
  let landing = false;
  /** The control the person left on purpose, while it stays on the page. */
  let leftOnPurpose: HTMLElement | null = null;
  const gone = (element: Element) => !element.isConnected || element.closest("[hidden], [inert]") !== null;

  const remember = (event: FocusEvent) => {
    const element = event.target;
    if (!(element instanceof HTMLElement) || element === doc.body) return;
    const index = visits.findIndex((visit) => visit.element === element);
    if (index >= 0) visits.splice(index, 1);
    let neighbours: HTMLElement[] = [];
    if (!element.closest(SURFACES)) {
      const controls = controlsInOrder(doc);
      const at = controls.indexOf(element);
      if (at >= 0) {
        const depths = new Map<Node, number>();
        let depth = 0;
        for (let node: Node | null = element; node; node = node.parentNode) depths.set(node, depth++);
        const kinship = (other: HTMLElement) => {
          for (let node: Node | null = other; node; node = node.parentNode) {
            const d = depths.get(node);
            if (d !== undefined) return -d;
          }
          return -Infinity;
        };
        const near: { element: HTMLElement; kin: number; distance: number }[] = [];
        for (let i = 1; i <= NEIGHBOURS; i++) {
          const next = controls[at + i];
          if (next) near.push({ element: next, kin: kinship(next), distance: 2 * i });
          const previous = controls[at - i];
          if (previous) near.push({ element: previous, kin: kinship(previous), distance: 2 * i + 1 });
        }
        near.sort((a, b) => b.kin - a.kin || a.distance - b.distance);
        neighbours = near.map((entry) => entry.element);
      }
    }
    visits.unshift({ element, neighbours });
    visits.length = Math.min(visits.length, HISTORY);
  };

  const landingPlace = (): HTMLElement | null => {
    // Inside an open dialog the focus stays in it.
    const dialogs = doc.querySelectorAll<HTMLElement>("[role=dialog], [role=alertdialog]");
    const dialog = dialogs[dialogs.length - 1];
    if (dialog) {
      const inside = visits.find((visit) => dialog.contains(visit.element) && canHoldFocus(visit.element));
      return inside?.element ?? Array.from(dialog.querySelectorAll(CONTROLS)).find(canHoldFocus) ?? null;
    }
    for (const visit of visits) {
      if (canHoldFocus(visit.element)) return visit.element;
      const place = visit.neighbours.find(canHoldFocus);
      if (place) return place;
    }
    return null;
  };

  const check = () => {
    if (landing) return;
    const active = doc.activeElement;
    const lost = !active || active === doc.body || !canHoldFocus(active);
    if (!lost) return;
    const last = visits[0];
    // Focus the person moved away on purpose stays where they left it.
    if (!last) return;
    if (canHoldFocus(last.element)) {
      leftOnPurpose = last.element;
      return;
    }
    const place = landingPlace();
    if (!place) return;
    landing = true;
    place.focus({ preventScroll: false });
    landing = false;
  };
  let queued = false;
  const schedule = () => {
    if (queued) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      check();
    });
  };

  const onFocusOut = (event: FocusEvent) => {
    if (event.target instanceof Element && !canHoldFocus(event.target)) schedule();
  };
  doc.addEventListener("focusin", remember, true);
  doc.addEventListener("focusout", onFocusOut, true);
  const observer =
    typeof MutationObserver === "undefined"
      ? null
      : new MutationObserver(() => {
          // Cheap on purpose: the page changes often while a reply streams in.
          const active = doc.activeElement;
          if (!active || active === doc.body) {
            if (!(leftOnPurpose && leftOnPurpose === visits[0]?.element && !gone(leftOnPurpose))) schedule();
          } else if (gone(active)) schedule();
        });
  observer?.observe(doc.body, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ["hidden", "inert", "disabled", "style", "class"],
  });
  return () => {
    observer?.disconnect();
    doc.removeEventListener("focusin", remember, true);
    doc.removeEventListener("focusout", onFocusOut, true);
  };
}
